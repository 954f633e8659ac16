#!/usr/bin/env bash
# capture_names.sh KIRNA DATA_DIR CART WORKDIR: a cart's set capture names
# against the user's own screenshots, in a window under a private X server.
# The user's F6 writes kirna_0.png; then the cart captures under the set
# names "kirna" and "kirna_0": the first writes kirna.png, the second finds
# its name taken by the user's screenshot and takes kirna_0_0.png. The
# user's screenshot stays byte for byte, and the user's next F6 numbers on
# (kirna_1.png).
#
# Nothing waits on the clock: the script waits for the cart's lines, for
# files and for pixels; the player runs on the engine's test clock
# ("${pace[@]}", xvfb.sh).
set -u
if [ $# -ne 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ]; then
  echo "usage: capture_names.sh KIRNA DATA_DIR CART WORKDIR" >&2
  exit 2
fi
kirna=$1
data=$2
cart=$3
work=$4
rm -rf -- "$work"
mkdir -p "$work/player" "$work/home" "$work/desktop"
fail() {
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/out.txt" 2>/dev/null
  echo "--- desktop"
  ls -lA "$work/desktop"
  exit 1
}

. "$(dirname "$0")/xvfb.sh"
copy_player
cp "$(dirname "$kirna")/data.pod" "$work/player/data.pod" || fail "no data.pod beside the player"
cp "$cart" "$work/names.kn"
echo "windowed 1" >"$work/home/config.txt"

colour() {
  local hex
  hex=$(awk -v i="$1" '$1 == i { print $2 }' "$data/palette.txt")
  printf 'srgb(%d,%d,%d)' "0x${hex:0:2}" "0x${hex:2:2}" "0x${hex:4:2}"
}
RED=$(colour 8) NAVY=$(colour 1)

# A PNG file is whole once it ends with its IEND chunk.
png_whole() { [ "$(tail -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "49454e44ae426082" ]; }
wait_png() {
  local end=$((SECONDS + patience))
  until png_whole "$1"; do
    [ $SECONDS -lt $end ] || fail "no whole file $1 ($2)"
    sleep 0.1
  done
}
desktop() { (cd "$work/desktop" && LC_ALL=C ls -A | tr '\n' ' '); }

start_xvfb 1024x768
export SDL_AUDIODRIVER=dummy
: >"$work/out.txt"
(cd "$work" && exec "$work/player/kirna" -home "$work/home" -desktop "$work/desktop" "${pace[@]}" -run names.kn) \
  >>"$work/out.txt" 2>&1 &
app=$!
wait_window
wait_pixel 100 10 "$NAVY" "the cart's ground"
wait_pixel 10 10 "$RED" "the cart's red square"

# The user's screenshot.
xdotool key F6
wait_png "$work/desktop/kirna_0.png" "F6 screenshot"
users=$(md5sum <"$work/desktop/kirna_0.png")

# The cart's captures under its set names; both are written within the frame
# that reports them.
tap z grep -qx "cart captured" "$work/out.txt"
[ "$(desktop)" = "kirna.png kirna_0.png kirna_0_0.png " ] ||
  fail "the desktop holds $(desktop), not kirna.png kirna_0.png kirna_0_0.png"
[ "$(md5sum <"$work/desktop/kirna_0.png")" = "$users" ] || fail "the cart replaced the user's screenshot"
png_whole "$work/desktop/kirna.png" && png_whole "$work/desktop/kirna_0_0.png" || fail "a capture of the cart is not whole"
cmp -s "$work/desktop/kirna.png" "$work/desktop/kirna_0_0.png" || fail "the cart's two captures differ"
cmp -s "$work/desktop/kirna.png" "$work/desktop/kirna_0.png" && fail "the cart's capture is the user's picture"

# The user's next screenshot numbers on.
xdotool key F6
wait_png "$work/desktop/kirna_1.png" "the second F6 screenshot"
[ "$(md5sum <"$work/desktop/kirna_0.png")" = "$users" ] || fail "the second F6 replaced the first"
[ "$(desktop)" = "kirna.png kirna_0.png kirna_0_0.png kirna_1.png " ] || fail "the desktop holds $(desktop)"

xdotool key alt+F4
wait_exit "Alt+F4"
echo "ok: the user's kirna_0.png kept; the cart's kirna.png and kirna_0_0.png; F6 again kirna_1.png"
