#!/usr/bin/env bash
# serial_audio.sh KIRNA KIRNA_POD DATA_DIR CART WORKDIR: bytes a cart writes
# to the serial PCM channel as the audio device receives them. SDL's "disk"
# audio driver writes the device stream (signed 16-bit, 22,050 Hz mono) to a
# file. The head cart CART feeds raw bytes 160 and 96 in turn; at sound
# volume 128 each byte must reach the stream as four samples of
# (byte - 128) x 128: +4096 and -4096. Once the cart says it feeds the
# channel, the stream is read until its last second is all the cart's bytes,
# however long the player took to get there.
set -u
if [ $# -ne 5 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ] || [ -z "$5" ]; then
  echo "usage: serial_audio.sh KIRNA KIRNA_POD DATA_DIR CART WORKDIR" >&2
  exit 2
fi
kirna=$1 pod_tool=$2 data=$3 cart=$4 work=$5
rm -rf -- "$work"
mkdir -p "$work/player" "$work/home"
fail() {
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/out.txt" 2>/dev/null
  exit 1
}

. "$(dirname "$0")/xvfb.sh"
player_with_head_cart "$cart"
echo "windowed 1" >"$work/home/config.txt"

start_xvfb 640x480
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/stream.raw"

"$work/player/kirna" -home "$work/home" -sound_volume 128 >"$work/out.txt" 2>&1 &
app=$!
wait_line feeding "the cart never fed the channel"

# The last whole second of the stream: every sample +4096 or -4096, in runs
# of a multiple of four samples (two equal bytes meet where one transfer
# follows another; the window cuts the first run), with both values present.
second=$((22050 * 2))
last_second() {
  local size
  size=$(($(stat -c %s "$work/stream.raw" 2>/dev/null || echo 0) / 2 * 2))
  if [ "$size" -lt "$second" ]; then
    echo "the stream holds only $size bytes" >"$work/check.txt"
    return 1
  fi
  od -An -v -td2 -w2 -j $((size - second)) -N "$second" "$work/stream.raw" | awk '
    { s = $1 + 0
      if (s != 4096 && s != -4096) { bad++; if (!first_bad) first_bad = NR ": " s }
      if (NR > 1 && s != prev) { if (runs && run % 4 && !odd_run) odd_run = NR ": " run; runs++; run = 0 }
      seen[s] = 1; prev = s; run++ }
    END {
      if (bad) { print "samples other than +-4096: " bad ", the first at " first_bad; exit 1 }
      if (odd_run) { print "a run of samples that is no multiple of 4 ends at " odd_run; exit 1 }
      if (!seen[4096] || !seen[-4096] || runs < 1000) { print "expected alternating runs, found " runs; exit 1 }
      print "ok: " runs " runs of +-4096" }' >"$work/check.txt"
}
end=$((SECONDS + patience))
until last_second; do
  kill -0 $app 2>/dev/null || fail "the player ended early"
  [ $SECONDS -lt $end ] || fail "the stream does not hold the cart's bytes: $(cat "$work/check.txt")"
  sleep 0.5
done
cat "$work/check.txt"
kill $app
wait $app 2>/dev/null
app=
grep -q "SDL_OpenAudio ok" "$work/home/log.txt" || fail "the device did not open"
