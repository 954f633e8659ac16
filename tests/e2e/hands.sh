#!/usr/bin/env bash
# hands.sh KIRNA DATA_DIR CART WORKDIR: the player in a person's hands under a
# private X server. `kirna -run CART` runs that cart, not the head cart of
# data.pod; F6 takes a screenshot that is the screen at scale 3, pixel for
# pixel; Escape opens the pause menu, whose cart item "animate" fires the
# cart's callback, and "continue" resumes; ctrl+8 and ctrl+9 record two
# seconds of GIF whose frames are the pictures the cart drew; F11 toggles
# fullscreen; the key configuration of the options page remaps player 1's
# left and right, the remapped keys move the cart's block, and the mapping
# survives a restart; Alt+F4 ends the player.
set -u
kirna=$1
data=$2
cart=$3
work=$4
rm -rf "$work"
mkdir -p "$work/player" "$work/home" "$work/desktop"
fail() {
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/out.txt" 2>/dev/null
  exit 1
}

# The player beside the data.pod the build made (its head cart is not this cart).
. "$(dirname "$0")/xvfb.sh"
copy_player
cp "$(dirname "$kirna")/data.pod" "$work/player/data.pod" || fail "no data.pod beside the player"
cp "$cart" "$work/hands.kn"
echo "windowed 1" >"$work/home/config.txt"

colour() {
  local hex
  hex=$(awk -v i="$1" '$1 == i { print $2 }' "$data/palette.txt")
  printf 'srgb(%d,%d,%d)' "0x${hex:0:2}" "0x${hex:2:2}" "0x${hex:4:2}"
}
hexcolour() { awk -v i="$1" '$1 == i { print "#" $2 }' "$data/palette.txt"; }
RED=$(colour 8) NAVY=$(colour 1) WHITE=$(colour 7) PINK=$(colour 12)

start_xvfb 1024x768
export SDL_AUDIODRIVER=dummy

start_player() {
  (cd "$work" && exec "$work/player/kirna" -home "$work/home" -desktop "$work/desktop" -run hands.kn) >>"$work/out.txt" 2>&1 &
  app=$!
  win=$(timeout 20 xdotool search --sync --onlyvisible --name '^kirna$' | head -1)
  [ -n "$win" ] || fail "no window"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
}

wait_tries=150  # up to 15 s for each picture
# A key held long enough for a console step (1/30 s) to see it.
tap() {
  xdotool keydown "$1"
  sleep 0.15
  xdotool keyup "$1"
  sleep 0.15
}
wait_file() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  fail "no file $1 ($2)"
}
wait_line() {
  for _ in $(seq 100); do grep -qx "$1" "$work/out.txt" && return 0; sleep 0.1; done
  fail "no line \"$1\" ($2)"
}

start_player
shot
geometry
[ "$S" -ge 1 ] || fail "window $W x $H"

# The cart asked for runs (the head cart would show something else).
wait_pixel 100 10 "$NAVY" "the cart's ground"
wait_pixel 10 10 "$RED" "the cart's red square"
cp "$work/shot.png" "$work/cart.png"

# F6: the screen at screenshot_scale 3, pixel for pixel.
tap F6
wait_file "$work/desktop/kirna_0.png" "F6 screenshot"
sleep 0.3
[ "$(identify -format '%wx%h' "$work/desktop/kirna_0.png")" = "384x384" ] ||
  fail "screenshot size $(identify -format '%wx%h' "$work/desktop/kirna_0.png")"
convert "$work/cart.png" -crop "$((128 * S))x$((128 * S))+$OX+$OY" +repage -sample 128x128 "$work/screen128.png"
convert "$work/desktop/kirna_0.png" -sample 128x128 "$work/shot128.png"
differ=$(compare -metric AE "$work/screen128.png" "$work/shot128.png" null: 2>&1)
[ "$differ" = "0" ] || fail "the screenshot differs from the screen in $differ pixels"
convert "$work/shot128.png" -sample 384x384 "$work/shot384.png"
differ=$(compare -metric AE "$work/shot384.png" "$work/desktop/kirna_0.png" null: 2>&1)
[ "$differ" = "0" ] || fail "the screenshot is not made of 3 x 3 blocks ($differ pixels)"

# Escape opens the pause menu over the picture: continue, animate, options,
# reset cart, quit, shutdown (started with run): its outline from y = 36.
tap Escape
wait_pixel 24 40 "$WHITE" "the pause menu's outline"
cp "$work/shot.png" "$work/menu.png"
# Down to "animate", Enter chooses it: the cart's callback runs.
tap Down
tap Return
wait_line "animate on" "the menu item's callback"
wait_pixel 24 40 "$RED" "the menu closed"
# Open again and choose "continue": the cart goes on.
tap Return
wait_pixel 24 40 "$WHITE" "the pause menu again"
tap Return
wait_pixel 24 40 "$RED" "continue closed the menu"
bar_at() {
  convert "$work/shot.png" -crop "$((128 * S))x1+$OX+$((OY + 103 * S + S / 2))" +repage txt:- |
    grep -F "$(colour 10)" | head -1 | cut -d, -f1
}
shot
b1=$(bar_at)
sleep 0.5
shot
b2=$(bar_at)
[ -n "$b1" ] && [ -n "$b2" ] && [ "$b1" != "$b2" ] || fail "the cart did not go on after continue ($b1, $b2)"

# ctrl+8 starts a recording, ctrl+9 two seconds later saves it.
xdotool key ctrl+8
sleep 2
xdotool key ctrl+9
wait_file "$work/desktop/kirna_0.gif" "ctrl+9 GIF"
sleep 0.5
mkdir -p "$work/frames"
convert "$work/desktop/kirna_0.gif" -coalesce -sample 128x128 "$work/frames/f%03d.png" || fail "the GIF does not decode"
count=$(ls "$work/frames" | wc -l)
[ "$count" -ge 40 ] && [ "$count" -le 90 ] || fail "$count frames in a two-second GIF"
# Each frame is the picture the cart drew for the frame number in its cells.
prev=-1
for f in "$work"/frames/*.png; do
  t=0
  for i in 0 1 2 3 4 5 6 7; do
    c=$(convert "$f" -format "%[pixel:p{$((i * 4 + 1)),125}]" info:)
    [ "$c" = "$WHITE" ] && t=$((t + (1 << i)))
  done
  x=$((t % 128))
  draw=(-fill "$(hexcolour 8)" -draw "rectangle 0,0 63,63" -fill "$(hexcolour 10)" -draw "rectangle $x,100 $((x + 3)),107")
  for i in 0 1 2 3 4 5 6 7; do
    fillc=$(hexcolour 0)
    [ $(((t >> i) & 1)) = 1 ] && fillc=$(hexcolour 7)
    draw+=(-fill "$fillc" -draw "rectangle $((i * 4)),124 $((i * 4 + 3)),127")
  done
  # The block is where the cart left it: copy its rows from the frame.
  convert -size 128x128 "xc:$(hexcolour 1)" "${draw[@]}" \
    \( "$f" -crop 128x8+0+80 +repage \) -geometry +0+80 -composite "$work/expected.png"
  differ=$(compare -metric AE "$work/expected.png" "$f" null: 2>&1)
  [ "$differ" = "0" ] || { cp "$f" "$work/failed_frame.png"; fail "frame $(basename "$f") (t = $t) differs in $differ pixels"; }
  [ "$t" -ge "$prev" ] || fail "frame $(basename "$f") goes back in time ($t after $prev)"
  prev=$t
done

# Options, key config: J and L become player 1's left and right, Delete
# keeps the built-in keys of the other 11 bindings.
tap Escape
wait_pixel 24 40 "$WHITE" "the pause menu for the options"
tap Down
tap Down
tap Return  # options: sound, volume, fullscreen, controls, key config, back
tap Down
tap Down
tap Down
tap Down
tap Return
wait_pixel 1 1 "$WHITE" "the key configuration's title bar"
tap j
tap l
for _ in $(seq 11); do tap Delete; done
for _ in $(seq 50); do grep -q '^button_keys 13 15 0 0 0 0 0 0 0 0 0 0 0 $' "$work/home/config.txt" && break; sleep 0.1; done
grep -q '^button_keys 13 15 0 0 0 0 0 0 0 0 0 0 0 $' "$work/home/config.txt" ||
  fail "the bindings were not saved: $(grep button_keys "$work/home/config.txt")"
tap Escape
wait_pixel 10 10 "$RED" "the cart again"

block_x() {
  shot
  convert "$work/shot.png" -crop "$((128 * S))x1+$OX+$((OY + 84 * S + S / 2))" +repage txt:- |
    grep -F "$PINK" | head -1 | cut -d, -f1
}
moved_by() {
  local from to
  from=$(block_x)
  xdotool keydown "$1"
  sleep 0.6
  xdotool keyup "$1"
  sleep 0.3
  to=$(block_x)
  [ -n "$from" ] && [ -n "$to" ] || fail "the block is gone"
  echo $(((to - from) / S))
}
d=$(moved_by l)
[ "$d" -gt 5 ] || fail "L did not move the block right ($d)"
d=$(moved_by Right)
[ "$d" -eq 0 ] || fail "Right still moves the block after the remap ($d)"

# Alt+F4 ends the player at once.
xdotool key alt+F4
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.05; done
kill -0 $app 2>/dev/null && fail "Alt+F4 did not end the player"
wait $app || fail "player ended with status $?"
app=

# The mapping survives a restart.
start_player
shot
geometry
wait_pixel 10 10 "$RED" "the cart after the restart"
d=$(moved_by j)
[ "$d" -lt -5 ] || fail "J did not move the block left after the restart ($d)"
# F11 toggles fullscreen: the window takes the screen, then gives it back.
# The player makes its window anew for each mode, so it is looked up again
# (the newest; the old one may linger while the server lets it go).
size() {
  win=$(xdotool search --onlyvisible --name '^kirna$' 2>/dev/null | sort -n | tail -1)
  [ -n "$win" ] && xwininfo -id "$win" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}
before=$(size)
tap F11
for _ in $(seq 50); do [ "$(size)" != "$before" ] && break; sleep 0.1; done
full=$(size)
[ "$full" = "1024x768" ] || fail "F11 gave a window of $full (was $before), not the whole screen"
tap F11
for _ in $(seq 50); do [ "$(size)" = "$before" ] && break; sleep 0.1; done
[ "$(size)" = "$before" ] || fail "a second F11 did not give the window back ($(size), was $before)"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
shot
geometry

xdotool key alt+F4
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.05; done
kill -0 $app 2>/dev/null && fail "Alt+F4 did not end the player the second time"
wait $app || fail "player ended with status $?"
app=
left=$(grep -o 'brel_items_created: .*' "$work/home/log.txt" | tail -1)
[ "$left" = "brel_items_created: 0" ] || fail "engine objects left at exit: ${left:-no count in log.txt}"
echo "ok"
