#!/usr/bin/env bash
# hands.sh KIRNA DATA_DIR CART WORKDIR PART: the player in a person's hands
# under a private X server, in two parts, each a test of its own.
#
# PART "capture": `kirna -run CART` runs that cart, not the head cart of
# data.pod; F6 takes a screenshot that is the screen at scale 3, pixel for
# pixel; Escape opens the pause menu, whose cart item "animate" fires the
# cart's callback, and "continue" resumes; ctrl+8 and ctrl+9 record a GIF
# whose frames are the pictures the cart drew, one for each console frame.
#
# PART "keys": the pause menu answers the keys, not the pointer; keys of
# one's own for player 1's left and right, set in config.txt, move the
# cart's block in place of the built-in ones; F11 toggles fullscreen; Alt+F4
# ends the player.
#
# Nothing waits on the clock: the cart reports each tenth frame ("frame N")
# and each move of its block ("bx N"), and the script waits for those lines,
# for files and for pixels. The player runs on the engine's test clock, one
# console frame for each pass of its main loop however slow the machine
# ("${pace[@]}", tests/e2e/xvfb.sh).
set -u
if [ $# -ne 5 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ] || [ -z "$5" ]; then
  echo "usage: hands.sh KIRNA DATA_DIR CART WORKDIR PART" >&2
  exit 2
fi
kirna=$1
data=$2
cart=$3
work=$4
part=$5
rm -rf -- "$work"
mkdir -p "$work/player" "$work/home" "$work/desktop"
fail() {
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/before.txt" "$work/out.txt" 2>/dev/null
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
hexcolour() { awk -v i="$1" '$1 == i { print $2 }' "$data/palette.txt"; }
RED=$(colour 8) NAVY=$(colour 1) WHITE=$(colour 7) PINK=$(colour 12) ROSE=$(colour 14) BLACK=$(colour 0)
YELLOW=$(colour 10)

start_xvfb 1024x768
export SDL_AUDIODRIVER=dummy

# Each run's output starts a new out.txt; the earlier runs' go to before.txt.
start_player() {
  [ -f "$work/out.txt" ] && cat "$work/out.txt" >>"$work/before.txt"
  : >"$work/out.txt"
  (cd "$work" && exec "$work/player/kirna" -home "$work/home" -desktop "$work/desktop" "${pace[@]}" -run hands.kn) \
    >>"$work/out.txt" 2>&1 &
  app=$!
  wait_window
  # The cart asked for runs (the head cart would show something else).
  wait_pixel 100 10 "$NAVY" "the cart's ground"
  wait_pixel 10 10 "$RED" "the cart's red square"
}

# What the cart reported: frames seen, and where the block is.
frames_seen() { grep -c '^frame ' "$work/out.txt"; }
block_at() { grep '^bx ' "$work/out.txt" | tail -1 | cut -d' ' -f2 | grep . || echo 40; }
# wait_frames N: waits until the cart has reported N more tenth frames.
wait_frames() {
  local want=$(($(frames_seen) + $1)) end=$((SECONDS + patience))
  until [ "$(frames_seen)" -ge $want ]; do
    [ $SECONDS -lt $end ] || fail "the cart stopped counting frames at $(frames_seen) tens"
    sleep 0.1
  done
}

# The pause menu and its options page: six rows from y = 42, eight apart,
# the selected one marked by the pointer at x = 25; the page's outline at
# y = 36. The options page's second row shows the volume bar.
menu_open() { is_pixel 24 40 "$WHITE"; }
menu_closed() { is_pixel 24 40 "$RED"; }
on_options() { menu_open && [ "$(pixel 70 52)" = "$WHITE" ]; }
on_main_menu() { menu_open && [ "$(pixel 70 52)" != "$WHITE" ]; }
selected_row() {
  local i
  grab
  for i in 0 1 2 3 4 5; do
    [ "$(pixel 29 $((44 + 8 * i)))" = "$WHITE" ] && echo $i && return
  done
  echo none
}
row_is() { [ "$(selected_row)" = "$1" ]; }
# select_row R: moves the pointer to row R, a row a press.
select_row() {
  local row
  while row=$(selected_row) && [ "$row" != "$1" ]; do
    [ "$row" != none ] || fail "no row of the menu is selected"
    if [ "$row" -lt "$1" ]; then tap Down row_is $((row + 1)); else tap Up row_is $((row - 1)); fi
  done
}

# A PNG file is whole once it ends with its IEND chunk.
png_whole() { [ "$(tail -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "49454e44ae426082" ]; }
wait_png() {
  local end=$((SECONDS + patience))
  until png_whole "$1"; do
    [ $SECONDS -lt $end ] || fail "no whole file $1 ($2)"
    sleep 0.1
  done
}
# The player writes a GIF within one pass of its main loop, and its output is
# flushed at the end of the pass: once the file is there, a frame the cart
# reports after that comes after the file is whole.
wait_gif() {
  local end=$((SECONDS + patience))
  until [ -e "$1" ]; do
    [ $SECONDS -lt $end ] || fail "no file $1 ($2)"
    sleep 0.1
  done
  wait_frames 1
}

capture() {
  start_player
  shot
  keep cart.png
  [ "$S" -ge 1 ] || fail "window $W x $H"

  # F6: the screen at screenshot_scale 3, pixel for pixel.
  xdotool key F6
  wait_png "$work/desktop/kirna_0.png" "F6 screenshot"
  [ "$(identify -format '%wx%h' "$work/desktop/kirna_0.png")" = "384x384" ] ||
    fail "screenshot size $(identify -format '%wx%h' "$work/desktop/kirna_0.png")"
  convert "$work/cart.png" -crop "$((128 * S))x$((128 * S))+$OX+$OY" +repage -sample 128x128 "$work/screen128.png"
  convert "$work/desktop/kirna_0.png" -sample 128x128 "$work/shot128.png"
  differ=$(compare -metric AE "$work/screen128.png" "$work/shot128.png" null: 2>&1)
  [ "$differ" = "0" ] || fail "the screenshot differs from the screen in $differ pixels"
  convert "$work/shot128.png" -sample 384x384 "$work/shot384.png"
  differ=$(compare -metric AE "$work/shot384.png" "$work/desktop/kirna_0.png" null: 2>&1)
  [ "$differ" = "0" ] || fail "the screenshot is not made of 3 x 3 blocks ($differ pixels)"
  [ -e "$work/desktop/kirna_1.png" ] && fail "one F6 made two screenshots"

  # Escape opens the pause menu over the picture: continue, animate, options,
  # reset cart, quit, shutdown (started with run).
  tap Escape menu_open
  keep menu.png
  [ "$(selected_row)" = 0 ] || fail "the menu opens on row $(selected_row), not on continue"
  # "animate" runs the cart's callback, and the menu closes.
  select_row 1
  tap Return grep -qx "animate on" "$work/out.txt"
  wait_pixel 24 40 "$RED" "the menu closed"
  # Open again and choose "continue": the cart goes on.
  tap Return menu_open
  [ "$(selected_row)" = 0 ] || fail "the menu opens again on row $(selected_row), not on continue"
  tap Return menu_closed
  # The cart goes on: two pictures, each taken while the player is held
  # still, show its frame counter (the low 8 bits in the cells along the
  # bottom row) moved on by as many frames as the cart counted between them,
  # to within the 20 by which a report (every tenth frame, written at the
  # end of a pass the hold may cut short) and the picture may lag; and the
  # bar where that count puts it. The bar's place alone would show a cart
  # 128 frames on as one that stood still.
  counter() {
    local i c t=0
    for i in 0 1 2 3 4 5 6 7; do
      c=$(pixel $((i * 4 + 1)) 125)
      if [ "$c" = "$WHITE" ]; then
        t=$((t + (1 << i)))
      elif [ "$c" != "$BLACK" ]; then
        return 1
      fi
    done
    echo $t
  }
  held() {
    local end=$((SECONDS + patience))
    while :; do
      kill -STOP $app 2>/dev/null || fail "the player ended"
      shown=
      try_grab && [ "$S" -ge 1 ] && reported=$(frames_seen) && shown=$(counter)
      kill -CONT $app
      [ -z "$shown" ] || return 0
      [ $SECONDS -lt $end ] || { keep failed.png; fail "the cells along the bottom row show no frame count"; }
      sleep 0.1
    done
  }
  held
  t1=$shown r1=$reported
  wait_frames 5
  held
  t2=$shown counted=$((10 * (reported - r1)))
  off=$(((t2 - t1 - counted) & 255))
  [ $off -lt 128 ] || off=$((off - 256))
  [ ${off#-} -le 20 ] || fail "the cart did not go on after continue: its counter went from $t1 to $t2 in $counted frames"
  [ "$(pixel $((t2 % 128)) 103)" = "$YELLOW" ] || { keep failed.png; fail "the bar is not at $((t2 % 128))"; }

  # ctrl+8 starts a recording; ctrl+9 saves it once the cart has drawn at
  # least 40 frames since (fifty reported after the key was sent, at most ten
  # of them before the player read it).
  xdotool key ctrl+8
  wait_frames 5
  xdotool key ctrl+9
  wait_gif "$work/desktop/kirna_0.gif" "ctrl+9 GIF"
  # Its first 60 frames are decoded (a busy machine may let the recording
  # run on for many more).
  mkdir -p "$work/frames"
  convert "$work/desktop/kirna_0.gif[0-59]" -coalesce -sample 128x128 "$work/frames/f%03d.ppm" ||
    fail "the GIF does not decode"
  # Each frame is the picture the cart drew for the frame number in its
  # cells, and each frame the next console frame: the numbers go up by one.
  python3 -I - "$work/frames" "$(hexcolour 1)" "$(hexcolour 8)" "$(hexcolour 10)" "$(hexcolour 0)" "$(hexcolour 7)" <<'EOF' ||
import os, sys
folder = sys.argv[1]
navy, red, yellow, black, white = (bytes.fromhex(h) for h in sys.argv[2:7])
def read_ppm(path):
    data = open(path, 'rb').read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        end = at
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[at:end]); at = end
    assert fields[0] == b'P6' and fields[1:3] == [b'128', b'128'] and fields[3] == b'255', fields
    return data[at + 1:]
names = sorted(n for n in os.listdir(folder) if n.endswith('.ppm'))
if len(names) < 40:
    sys.exit(f"{len(names)} frames in the GIF, expected at least 40")
def expected_row(y, t):
    x0 = t % 128
    row = []
    for x in range(128):
        if y >= 124 and x < 32:
            row.append(white if (t >> (x // 4)) & 1 else black)
        elif 100 <= y <= 107 and x0 <= x <= x0 + 3:
            row.append(yellow)
        elif x <= 63 and y <= 63:
            row.append(red)
        else:
            row.append(navy)
    return b''.join(row)
prev = None
for name in names:
    p = read_ppm(os.path.join(folder, name))
    cells = [(125 * 128 + i * 4 + 1) * 3 for i in range(8)]
    t = sum(1 << i for i, at in enumerate(cells) if p[at:at + 3] == white)
    bad = 0
    for y in range(128):
        if 80 <= y <= 87:
            continue  # the block, where the cart left it
        got, want = p[y * 384:(y + 1) * 384], expected_row(y, t)
        if got != want:
            bad += sum(got[i:i + 3] != want[i:i + 3] for i in range(0, 384, 3))
    if bad:
        sys.exit(f"frame {name} (t = {t}) differs from the cart's picture in {bad} pixels")
    if prev is not None and t != (prev + 1) % 256:
        sys.exit(f"frame {name} shows console frame {t} after {prev}")
    prev = t
print(f"{len(names)} frames, console frames {(prev - len(names) + 1) % 256} to {prev}")
EOF
    fail "the GIF is not the cart's frames"

  xdotool key alt+F4
  wait_exit "Alt+F4"
}

keys() {
  # J and L stand for player 1's left and right.
  echo "button_keys 13 15 0 0 0 0 0 0 0 0 0 0 0" >>"$work/home/config.txt"
  start_player

  # The pointer moved onto "options" and clicked there neither selects nor
  # chooses it: the press of Down that follows (taken after them) moves the
  # selection from the first row of the main page to the second.
  tap Escape menu_open
  grab
  xdotool mousemove --window "$win" $((OX + 60 * S)) $((OY + 60 * S)) click 1
  tap Down eval '[ "$(selected_row)" != 0 ]'
  row_is 1 && on_main_menu || fail "the pointer moved the selection (row $(selected_row)) or chose an entry"
  tap Escape menu_closed

  # L moves the block right, Right no longer does; J moves it left.
  press l eval '[ "$(block_at)" -ge 46 ]'
  wait_block "$PINK" "the block where the cart says it is"
  # Still there some frames later: L's release has been taken.
  wait_frames 2
  wait_block "$PINK" "the block where the cart says it is"
  at=$bx
  xdotool keydown Right
  wait_frames 3
  xdotool keyup Right
  [ "$(block_at)" = "$at" ] || fail "Right still moves the block after the remap (to $(block_at) from $at)"
  press j eval '[ "$(block_at)" -lt '"$at"' ]'

  # F11 toggles fullscreen: the window takes the screen, then gives it back.
  # The player makes its window anew for each mode.
  size() {
    local w
    w=$(find_window)
    [ -n "$w" ] && xwininfo -id "$w" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
  }
  wait_size() {
    local end=$((SECONDS + patience))
    until [ "$(size)" "$1" "$2" ]; do
      [ $SECONDS -lt $end ] || fail "$3 (the window is $(size))"
      sleep 0.1
    done
  }
  before=$(size)
  xdotool key F11
  wait_size = 1024x768 "F11 did not give the window the whole screen (was $before)"
  xdotool key F11
  wait_size = "$before" "a second F11 did not give the window back (was $before)"
  focus
  xdotool key alt+F4
  wait_exit "Alt+F4"
}

case "$part" in
  capture) capture ;;
  keys) keys ;;
  *) fail "no part $part" ;;
esac
left=$(grep -o 'brel_items_created: .*' "$work/home/log.txt" | tail -1)
[ "$left" = "brel_items_created: 0" ] || fail "engine objects left at exit: ${left:-no count in log.txt}"
echo "ok"
