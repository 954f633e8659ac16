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
kirna=$1
pod_tool=$2
data=$3
cart=$4
work=$5
emulator=("${@:6:1}")
rm -rf "$work"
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

"${emulator[@]}" "$work/player/kirna" -home "$work/home" >"$work/out.txt" 2>&1 &
app=$!
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^kirna$' | head -1)
[ -n "$win" ] || fail "no window"

# The console screen sits centred in the window at the largest whole scale.
shot
geometry
[ "$S" -ge 1 ] || fail "window $W x $H"
expect_pixel() {
  local got
  got=$(pixel "$1" "$2")
  [ "$got" = "$3" ] || { cp "$work/shot.png" "$work/failed.png"; fail "pixel ($1, $2) is $got, expected $3 ($4)"; }
}

# The boot: the logo from data.pod at (1, 1) with its stripe in rows 9-10.
wait_pixel 3 9 "$RED" "boot logo stripe"
expect_pixel 35 10 "$PINK" "end of the logo stripe"
cp "$work/shot.png" "$work/boot.png"

# The head cart's picture, composed through the screen palette.
wait_pixel 100 10 "$NAVY" "the cart's ground"
sleep 0.3
shot
cp "$work/shot.png" "$work/cart.png"
expect_pixel 10 10 "$RED" "red square"
expect_pixel 63 63 "$RED" "red square's corner"
expect_pixel 64 63 "$NAVY" "ground right of the square"
expect_pixel 40 80 "$EXTENDED" "colour 12 shown as extended colour 133"
expect_pixel 47 87 "$EXTENDED" "the block's corner"
expect_pixel 48 84 "$NAVY" "ground right of the block"
expect_pixel 60 125 "$NAVY" "no bar while the cart runs"
if [ "$OX" -gt 0 ]; then
  [ "$(convert "$work/shot.png" -format "%[pixel:p{$((OX - 1)),$((OY + 10))}]" info:)" = "srgb(0,0,0)" ] ||
    fail "the window's side bar is not black"
fi

# Held Right moves the block: after half a second it lies further right. The
# block is looked for along its row afterwards, so a slow screenshot cannot
# miss it while it moves.
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
xdotool keydown Right
sleep 0.5
xdotool keyup Right
sleep 0.3
shot
cp "$work/shot.png" "$work/moved.png"
left=$(convert "$work/shot.png" -crop "$((128 * S))x1+$OX+$((OY + 84 * S + S / 2))" +repage txt:- |
  grep -F "$EXTENDED" | head -1 | cut -d, -f1)
[ -n "$left" ] || fail "the block is gone from its row"
bx=$((left / S))
[ "$bx" -gt 40 ] || fail "holding Right did not move the block (its left edge is at x = $bx)"
expect_pixel 40 84 "$NAVY" "the block left its place"

# X stops the program: the stopped bar, and the player waits.
xdotool keydown x
sleep 0.2
xdotool keyup x
wait_pixel 60 125 "$SILVER" "the stopped bar"
expect_pixel 10 10 "$RED" "the cart's last picture stays above the bar"
kill -0 $app 2>/dev/null || fail "the player ended when the program stopped"

# A game button ends the player.
xdotool keydown z
sleep 0.2
xdotool keyup z
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.05; done
kill -0 $app 2>/dev/null && fail "a game button after the stop did not end the player"
wait $app || fail "player ended with status $?"
app=
# Every engine object the windowed player made was destroyed at exit.
left=$(grep -o 'brel_items_created: .*' "$work/home/log.txt" | tail -1)
[ "$left" = "brel_items_created: 0" ] || fail "engine objects left at exit: ${left:-no count in log.txt}"
echo "ok"
