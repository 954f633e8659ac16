#!/usr/bin/env bash
# screen.sh KIRNA KIRNA_POD DATA_DIR CART WORKDIR: the player on screen under
# a private X server. A copy of the player sits beside a data.pod whose head
# cart is CART (a known picture with a block that follows the arrows, and X
# stops it). The window must show the boot logo, then the cart's picture
# through the screen palette at the window's integer scale; held Right moves
# the block; X stops the program and the stopped bar shows; then a game
# button ends the player with status 0.
# EMULATOR, a sixth argument, is a program that runs the player (the
# emulator of a cross build, e.g. build/player_static/emu).
set -u
if [ $# -lt 5 ] || [ $# -gt 6 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ] || [ -z "$5" ] ||
  { [ $# -eq 6 ] && [ -z "$6" ]; }; then
  echo "usage: screen.sh KIRNA KIRNA_POD DATA_DIR CART WORKDIR [EMULATOR]" >&2
  exit 2
fi
kirna=$1
pod_tool=$2
data=$3
cart=$4
work=$5
emulator=("${@:6:1}")
rm -rf -- "$work"
mkdir -p "$work/player" "$work/home"
fail() {
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/out.txt" 2>/dev/null
  exit 1
}

# The player reads data.pod from its own folder.
. "$(dirname "$0")/xvfb.sh"
player_with_head_cart "$cart"
echo "windowed 1" >"$work/home/config.txt"

# The console colours as the window shows them, from the palette source.
colour() {
  local hex
  hex=$(awk -v i="$1" '$1 == i { print $2 }' "$data/palette.txt")
  printf 'srgb(%d,%d,%d)' "0x${hex:0:2}" "0x${hex:2:2}" "0x${hex:4:2}"
}
RED=$(colour 8) NAVY=$(colour 1) SILVER=$(colour 6) EXTENDED=$(colour 133) PINK=$(colour 12)

start_xvfb 1024x768
export SDL_AUDIODRIVER=dummy

# The player runs on the engine's test clock, one console frame for each pass
# of its main loop however slow the machine ("${pace[@]}", xvfb.sh).
"${emulator[@]}" "$work/player/kirna" -home "$work/home" "${pace[@]}" >"$work/out.txt" 2>&1 &
app=$!
expect_pixel() {
  local got
  got=$(pixel "$1" "$2")
  [ "$got" = "$3" ] || { keep failed.png; fail "pixel ($1, $2) is $got, expected $3 ($4)"; }
}

# The boot: the logo from data.pod at (1, 1) with its stripe in rows 9-10,
# watched from the start. The cart's red square would pass for the stripe's
# start, so the stripe's end is waited for: it lies on the cart's square, in
# another colour. The console screen sits centred in the window at the
# largest whole scale.
catch_pixel 35 10 "$PINK" "end of the logo stripe"
[ "$S" -ge 1 ] || fail "window $W x $H"
expect_pixel 3 9 "$RED" "boot logo stripe"
keep boot.png
focus

# The head cart's picture, composed through the screen palette: its ground,
# then its block, the last thing it draws.
wait_pixel 100 10 "$NAVY" "the cart's ground"
wait_pixel 40 80 "$EXTENDED" "colour 12 shown as extended colour 133"
keep cart.png
expect_pixel 10 10 "$RED" "red square"
expect_pixel 63 63 "$RED" "red square's corner"
expect_pixel 64 63 "$NAVY" "ground right of the square"
expect_pixel 40 80 "$EXTENDED" "colour 12 shown as extended colour 133"
expect_pixel 47 87 "$EXTENDED" "the block's corner"
expect_pixel 48 84 "$NAVY" "ground right of the block"
expect_pixel 60 125 "$NAVY" "no bar while the cart runs"
if [ "$OX" -gt 0 ]; then
  [ "$(window_pixel $((OX - 1)) $((OY + 10)))" = "srgb(0,0,0)" ] ||
    fail "the window's side bar is not black"
fi

# Held Right moves the block: Right is held until the cart says the block
# moved six pixels, and the window then shows it there, its old place empty.
focus
block_at() { grep '^x ' "$work/out.txt" | tail -1 | cut -d' ' -f2 | grep . || echo 40; }
press Right eval '[ "$(block_at)" -ge 46 ]'
wait_block "$EXTENDED" "the block where the cart says it is"
keep moved.png
expect_pixel $((bx - 1)) 84 "$NAVY" "ground left of the moved block"
expect_pixel 40 84 "$NAVY" "the block left its place"

# X stops the program: the stopped bar, and the player waits.
xdotool key x
wait_line stop "X stops the program"
wait_pixel 60 125 "$SILVER" "the stopped bar"
expect_pixel 10 10 "$RED" "the cart's last picture stays above the bar"
kill -0 $app 2>/dev/null || fail "the player ended when the program stopped"

# A game button ends the player.
xdotool key z
wait_exit "a game button after the stop"
# Every engine object the windowed player made was destroyed at exit.
left=$(grep -o 'brel_items_created: .*' "$work/home/log.txt" | tail -1)
[ "$left" = "brel_items_created: 0" ] || fail "engine objects left at exit: ${left:-no count in log.txt}"
echo "ok"
