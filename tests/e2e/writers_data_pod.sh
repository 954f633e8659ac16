#!/usr/bin/env bash
# writers_data_pod.sh KIRNA KIRNA_POD DATA WORK: a data.pod that the
# project's own writers make loads. kirna-pod builds it as the build builds
# data.pod, from the sources in the folder DATA with other graphics: slots
# 0-6 the palette, the title and fillers, then 68 blank 4096 x 1024 32-bit
# pictures; no embedded carts. The outer pod is plain, the graphics pod
# packed, each picture within 255 times its own chunk's bytes: so 4.5 MB of
# data.pod hold 1.1 GB of pictures, and the pods' one budget, 255 times
# data.pod's bytes, has room for them only when the graphics item's own
# bytes, the graphics pod's stored form, are not charged besides the
# pictures made from them. A copy of the player beside it runs a cart, and
# kirna-pod -t lists it whole, with status 0 and nothing on standard error.
if [ $# -ne 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ]; then
  echo "usage: writers_data_pod.sh KIRNA KIRNA_POD DATA WORK" >&2
  exit 2
fi
kirna=$1 kirna_pod=$2 data=$3 work=$4
rm -rf -- "$work" && mkdir -p "$work/player" && work=$(cd "$work" && pwd -P) || exit 1
fail() {
  echo "FAIL: $*"
  exit 1
}
PICTURES=68
# Freed blocks are not held back: the pictures alone are 1.1 GB.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
cp -R -- "$data" "$work/data" || fail "cannot copy $data"
# The art: 64 x 16 characters, each 64 x 64 pixels of one transparent colour.
{
  printf 'size 4096 1024\ndepth 32\nscale 64\nlegend . 00000000\npixels\n'
  for _ in $(seq 16); do printf '%064d\n' 0 | tr 0 .; done
} >"$work/data/gfx/blank.art" || exit 1
{
  printf '%s\n' '0 filler' '1 palette ../palette.txt' '2-3 filler' '4 text title.txt' '5-6 filler'
  for slot in $(seq 7 $((6 + PICTURES))); do echo "$slot bitmap blank.art"; done
} >"$work/data/gfx/slots.txt" || exit 1
pod=$work/player/data.pod
"$kirna_pod" "$pod" -l "$work/data/pod.txt" || fail "kirna-pod could not build the pod"
cp "$kirna" "$work/player/kirna" || fail "cannot copy the player"

cat >"$work/ends.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
printh("ran")
CART
(cd "$work" && /usr/bin/time -f %M -o "$work/peak" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
  "$work/player/kirna" -home "$work/home" -x ends.kn) >"$work/out" 2>&1
status=$?
echo "$(wc -c <"$pod") bytes of data.pod, $PICTURES pictures; the player's peak: $(tail -1 "$work/peak") kB"
failed=0
[ "$status" = 0 ] && grep -qx ran "$work/out" ||
  { echo "FAIL: the player, status $status: $(tail -3 "$work/out")" && failed=1; }

"$kirna_pod" -t "$pod" >"$work/listing" 2>"$work/listing.err"
status=$?
pictures=$(grep -c '^    [0-9]* bitmap 4096x1024 32-bit$' "$work/listing")
[ "$status" = 0 ] && [ "$pictures" = "$PICTURES" ] && [ ! -s "$work/listing.err" ] ||
  { echo "FAIL: kirna-pod -t: status $status, $pictures pictures of $PICTURES listed: $(cat "$work/listing.err")" &&
    failed=1; }

exit "$failed"
