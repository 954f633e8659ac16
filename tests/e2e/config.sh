#!/usr/bin/env bash
# config.sh KIRNA HOME CART GOLDEN: runs the cart in exec mode with a fresh
# HOME, then fails unless the "config.txt" written at exit equals GOLDEN
# (where the home folder is written @HOME@).
if [ $# -ne 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ]; then
  echo "usage: config.sh KIRNA HOME CART GOLDEN" >&2
  exit 2
fi
kirna="$1" home="$2" cart="$3" golden="$4"
rm -rf -- "$home" && mkdir -p "$home" || exit 1
(cd "$(dirname "$cart")" &&
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$kirna" -home "$home" -x "$(basename "$cart")") >/dev/null ||
  { echo "the player failed"; exit 1; }
if ! sed "s|$home/|@HOME@/|g" "$home/config.txt" | diff -u "$golden" -; then
  echo "config.txt differs from $golden (- expected, + actual)"
  exit 1
fi
