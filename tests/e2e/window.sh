#!/usr/bin/env bash
# window.sh TOOL WORKDIR: starts a private X server, runs the kirna-window tool
# in it and checks that the window shows the known page at scale 4, centred,
# that keys typed with xdotool reach the key state and the key queue, and that
# the pointer and its buttons map to page pixels and the button mask.
set -u
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: window.sh TOOL WORKDIR" >&2
  exit 2
fi
tool=$1
work=$2
rm -rf -- "$work"
mkdir -p "$work"
fail() {
  echo "FAIL: $*"
  echo "--- tool output"
  cat "$work/out.txt" 2>/dev/null
  exit 1
}

. "$(dirname "$0")/xvfb.sh"
start_xvfb 1024x768

# Left Alt turns a left click into a right click.
mkdir -p "$work/home"
echo "rmb_key 226" >"$work/home/config.txt"
"$tool" -home "$work/home" >"$work/out.txt" 2>&1 &
app=$!

window_name='^kirna-window-test$'
wait_window
wait_line ready "nothing presented"

# The picture: 580 x 540 window, the page at scale 4 from (34, 14).
pixel() { convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:; }
expect_pixel() {
  local got
  got=$(pixel "$1" "$2")
  [ "$got" = "$3" ] || fail "pixel ($1, $2) is $got, expected $3 ($4)"
}
end=$((SECONDS + patience))
until shot && [ "$(pixel 34 14)" = "srgb(255,0,0)" ]; do
  [ $SECONDS -lt $end ] || fail "page not shown: pixel (34, 14) is $(pixel 34 14)"
  sleep 0.1
done
[ "$(identify -format '%wx%h' "$work/shot.png")" = "580x540" ] || fail "window size $(identify -format '%wx%h' "$work/shot.png")"
expect_pixel 37 17 "srgb(255,0,0)" "page pixel (0, 0) is a 4 x 4 block"
expect_pixel 38 14 "srgb(0,64,0)" "page pixel (1, 0)"
expect_pixel 33 14 "srgb(0,0,0)" "left bar"
expect_pixel 34 13 "srgb(0,0,0)" "top bar"
expect_pixel 290 270 "srgb(0,64,0)" "centre"
expect_pixel 542 522 "srgb(0,0,255)" "page pixel (127, 127)"
expect_pixel 545 525 "srgb(0,0,255)" "page pixel (127, 127), last screen pixel"
expect_pixel 546 525 "srgb(0,0,0)" "right bar"
expect_pixel 545 526 "srgb(0,0,0)" "bottom bar"

# Keys through the X server: A is scancode 4, character 97; Left is 80, -1.
focus
wait_for() { wait_line "$@"; }
# Under X11 the picture goes through the window surface at integer scale,
# whatever the configuration says (software_blit 0, pixel_perfect -1 here).
wait_for "blit 1 1" "x11 forces software_blit and pixel_perfect"

xdotool key a
wait_for "key 4" "key state"
wait_for "char 97" "text input"
xdotool key Left
wait_for "key 80" "arrow key state"
wait_for "char -1" "a press without a character"

# The pointer in page pixels: window (34 + 4 * 10 + 1, 14 + 4 * 20 + 2).
xdotool mousemove --window "$win" 75 96
wait_for "mouse 10 20" "pointer mapping"
xdotool mousemove --window "$win" 10 10
wait_for "mouse -6 -1" "pointer in the bars maps outside the page"

# Buttons: left, then left with left Alt held (read as right).
xdotool mousedown 1
wait_for "buttons 1" "left button"
xdotool mouseup 1
wait_for "buttons 0" "released"
xdotool keydown alt
wait_for "key 226" "left Alt held"
xdotool mousedown 1
wait_for "buttons 2" "left click with the rmb_key held"
xdotool mouseup 1
xdotool keyup alt

xdotool key Escape
wait_exit "Escape"

# Started with its standard output closed, the tool cannot write its first
# line: it ends at once, says so, and ends with status 1; the line lands in
# no file it opens (log.txt, the first).
"$tool" -home "$work/home" >&- 2>"$work/closed.err" &
app=$!
wait_until "started with standard output closed, it does not end" eval '! kill -0 "$app" 2>/dev/null'
wait "$app"
status=$?
app=
[ "$status" -eq 1 ] || fail "started with standard output closed: status $status, not 1"
[ "$(grep '^kirna' "$work/closed.err")" = "kirna-window: cannot write standard output: Bad file descriptor" ] ||
  fail "started with standard output closed, it said: $(cat "$work/closed.err")"
! grep -q '^blit ' "$work/home/log.txt" || fail "started with standard output closed, its line went into log.txt"
echo "ok"
