#!/usr/bin/env bash
# cdata_unwritable.sh KIRNA WORK CARTS: cart data that cannot be written is
# reported on standard output, the exit status is 1, and the file that was
# there stays whole. Once with a folder where the file should be, once with a
# full disk (a file-size limit of 0 makes every write fail, as root too).
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: cdata_unwritable.sh KIRNA WORK CARTS" >&2
  exit 2
fi
kirna="$1" work="$2" carts="$3"
rm -rf -- "$work" && mkdir -p "$work/player/cdata/blocked.knd.txt" || exit 1
old="$(printf '%08x\n' $((7 << 16)) 0 0)"
printf '%s\n' "$old" >"$work/player/cdata/kept.knd.txt"
failed=0

# run ID [LIMIT]: the cart with its data under ID and files limited to LIMIT
# blocks, output to $work/ID.out (through a pipe, which the limit leaves alone).
run() {
  (cd "$carts" && trap '' XFSZ && ulimit -f "${2:-unlimited}" &&
    HOME="$work" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
      "$kirna" -home "$work/player" -x cdata_unwritable.kn -p "$1") | cat >"$work/$1.out"
  return "${PIPESTATUS[0]}"
}
check() {
  local id="$1" status="$2" want="$3"
  [ "$status" -eq 1 ] || { echo "$id: expected exit status 1, got $status"; failed=1; }
  diff -u <(printf '%s\n' "$want") "$work/$id.out" || { echo "$id: standard output differs"; failed=1; }
}

run blocked
check blocked $? "RUNNING: cdata_unwritable.kn
was 0
set
** could not save cart data: blocked"
[ -d "$work/player/cdata/blocked.knd.txt" ] || { echo "the folder in the way is gone"; failed=1; }

run kept 0
check kept $? "RUNNING: cdata_unwritable.kn
was 7
set
** could not save cart data: kept"
[ "$(cat "$work/player/cdata/kept.knd.txt")" = "$old" ] ||
  { echo "the old cart data was not kept whole"; failed=1; }
leftover="$(ls "$work/player/cdata" | grep -v -x -e blocked.knd.txt -e kept.knd.txt)"
[ -z "$leftover" ] || { echo "temporary files were left: $leftover"; failed=1; }

# With room on the disk the same run saves.
run kept
[ $? -eq 0 ] && grep -q '^000c0000' "$work/player/cdata/kept.knd.txt" ||
  { echo "cart data was not saved with room on the disk"; failed=1; }
exit "$failed"
