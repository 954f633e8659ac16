#!/usr/bin/env bash
# config.sh KIRNA HOME CART GOLDEN: runs the cart in exec mode with a fresh
# HOME, then fails unless the "config.txt" written at exit equals GOLDEN
# (where the home folder is written @HOME@). Then, in a fresh HOME again,
# config.txt a link whose text ends in '/' (it names a file as a folder, so
# the start's open cannot read it): the file behind it must be left as it
# was, the link kept, and the log must say why.
if [ $# -ne 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ]; then
  echo "usage: config.sh KIRNA HOME CART GOLDEN" >&2
  exit 2
fi
kirna="$1" home="$2" cart="$3" golden="$4"
run() {
  (cd "$(dirname "$cart")" &&
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$kirna" -home "$home" -x "$(basename "$cart")") >/dev/null ||
    { echo "the player failed"; exit 1; }
}
rm -rf -- "$home" && mkdir -p "$home" || exit 1
run
if ! sed "s|$home/|@HOME@/|g" "$home/config.txt" | diff -u "$golden" -; then
  echo "config.txt differs from $golden (- expected, + actual)"
  exit 1
fi

rm -rf -- "$home" && mkdir -p "$home/real" || exit 1
printf 'volume 37\n' >"$home/real/config.txt" && ln -s real/config.txt/ "$home/config.txt" || exit 1
run
if [ "$(cat "$home/real/config.txt")" != "volume 37" ]; then
  echo "the file behind a config.txt link ending in '/' was written over:"
  cat "$home/real/config.txt"
  exit 1
fi
[ "$(readlink "$home/config.txt")" = real/config.txt/ ] || { echo "the config.txt link was not kept"; exit 1; }
said="$home/config.txt left alone: $home/real/config.txt: Not a directory"
grep -qF -- "$said" "$home/log.txt" || { echo "the log does not say: $said"; exit 1; }
