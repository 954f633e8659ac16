#!/usr/bin/env bash
# favourites.sh KIRNA WORK CARTS: runs carts/install_games.kn, which calls
# install_games() twice, in exec mode with a favourites.txt of every kind of
# line in its home (a comment, CR LF ends, a title cut to fit its entry, an
# id too long for one, a blank line, no line end at the end). Fails unless
# its output is carts/install_games.out and favourites.txt is byte for byte
# as it was: each line once, in its place.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: favourites.sh KIRNA WORK CARTS" >&2
  exit 2
fi
kirna="$1" work="$2" carts="$3"
rm -rf -- "$work" && mkdir -p "$work/player" || exit 1
{
  printf '# my favourites\n'
  printf '|bumble-1             |                     |0      |me               |                     |bumble\r\n'
  printf '|long-1 | |0 |me | |%0200d\n' 0
  printf '|%0128d | |0\n\n' 0
  printf '| | |0 | |carts/walk.kn |walk'
} >"$work/before"
cp "$work/before" "$work/player/favourites.txt" || exit 1
out="$(cd "$carts" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
  "$kirna" -home "$work/player" -x install_games.kn)"
status=$?
failed=0
[ "$status" -eq 0 ] || { echo "expected exit status 0, got $status"; failed=1; }
diff -u "$carts/install_games.out" - <<<"$out" ||
  { echo "standard output differs (- expected, + actual)"; failed=1; }
cmp "$work/before" "$work/player/favourites.txt" ||
  { echo "favourites.txt changed:"; cat -A "$work/player/favourites.txt"; failed=1; }
exit "$failed"
