#!/usr/bin/env bash
# printh_desktop.sh KIRNA CARTS WORK: an exec run whose cart logs to the
# desktop, with a private HOME. Without a Desktop folder the folder is made
# and the log written; with a file in its place the run says, once, on
# standard output that the log could not be written, and the file stays.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: printh_desktop.sh KIRNA CARTS WORK" >&2
  exit 2
fi
kirna="$1" carts="$2" work="$3"
rm -rf -- "$work" && mkdir -p "$work/home" || exit 1
failed=0
run() {
  (cd "$carts" && HOME="$work/home" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    timeout 60 "$kirna" -home "$work/player" -x printh_desktop.kn) >"$work/out"
}
expect() { # WHAT STATUS WANTED_STATUS WANTED_OUTPUT
  [ "$2" -eq "$3" ] || { echo "FAIL $1: exit status $2, not $3"; failed=1; }
  diff -u <(printf '%s\n' "$4") "$work/out" || { echo "FAIL $1: standard output differs"; failed=1; }
}

run
expect "no desktop folder" $? 0 "RUNNING: printh_desktop.kn
done"
[ "$(cat "$work/home/Desktop/log.knl" 2>&1)" = "one
two" ] || { echo "FAIL no desktop folder: the log is not on the made desktop"; failed=1; }

rm -rf "$work/home/Desktop" && echo "not a folder" >"$work/home/Desktop"
run
expect "a file in the desktop's place" $? 0 "RUNNING: printh_desktop.kn
printh: could not write file $work/home/Desktop/log.knl
done"
[ "$(cat "$work/home/Desktop")" = "not a folder" ] || { echo "FAIL: the file in the desktop's place changed"; failed=1; }

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
