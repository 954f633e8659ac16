#!/usr/bin/env bash
# audio.sh KIRNA KIRNA_POD DATA_DIR CART WORKDIR: the player's sound as the
# audio device receives it. SDL's "disk" audio driver writes the device
# stream (signed 16-bit, 22,050 Hz mono) to a file at the pace of a real
# device. A copy of the player sits beside a data.pod whose head cart is CART,
# which starts a steady pitch-33 note after a second and says "note". The
# stream must hold the boot sound, then silence while the cart waits, then a
# tone whose fundamental is 440 Hz within 2%. The stream is read once the cart
# has started its note and two more seconds of it have been written, however
# long the player took to get there.
set -u
if [ $# -ne 5 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ] || [ -z "$5" ]; then
  echo "usage: audio.sh KIRNA KIRNA_POD DATA_DIR CART WORKDIR" >&2
  exit 2
fi
kirna=$1
pod_tool=$2
data=$3
cart=$4
work=$5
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

"$work/player/kirna" -home "$work/home" >"$work/out.txt" 2>&1 &
app=$!
stream_size() { stat -c %s "$work/stream.raw" 2>/dev/null || echo 0; }
# The boot and the cart's silent second take as long as the player needs for
# them; then two seconds of the tone.
wait_line note "the cart never started its note"
want=$(($(stream_size) / 2 * 2 + 2 * 22050 * 2))
end=$((SECONDS + patience))
until size=$(stream_size) && [ "$size" -ge "$want" ]; do
  kill -0 $app 2>/dev/null || fail "the player ended early"
  [ $SECONDS -lt $end ] || fail "the device stream holds $size of $want bytes after $patience s"
  sleep 0.1
done
kill $app
wait $app 2>/dev/null
app=
grep -q "SDL_OpenAudio ok" "$work/home/log.txt" || fail "the device did not open: $(grep -A1 SDL_OpenAudio "$work/home/log.txt")"

# Sounding stretches of the stream (runs of samples apart from zero, with
# gaps under 0.1 s joined), and the rising zero crossings per second within
# the last one's second half.
od -An -v -td2 -w2 -N "$want" "$work/stream.raw" | awk -v rate=22050 '
  { s = $1 + 0
    if (s != 0) {
      if (!on || n - last > rate / 10) { if (on) report(); on = 1; start = n; crossings = 0 }
      last = n
    }
    mid = start + (n - start) / 2
    samples[n] = s
    n++ }
  function report(  i, c, from) {
    from = int(start + (last - start) / 2)
    c = 0
    for (i = from + 1; i <= last; i++) if (samples[i - 1] < 0 && samples[i] >= 0) c++
    printf "%d %d %.1f\n", start, last, (last > from) ? c * rate / (last - from) : 0
  }
  END { if (on) report() }' >"$work/stretches.txt"
cat "$work/stretches.txt"
count=$(wc -l <"$work/stretches.txt")
[ "$count" -ge 2 ] || fail "expected the boot sound and the tone, found $count sounding stretches"
read -r boot_start boot_end _ < <(head -1 "$work/stretches.txt")
read -r tone_start tone_end hz < <(tail -1 "$work/stretches.txt")
[ "$boot_start" -gt 0 ] || fail "sound from the very first sample"
[ $((boot_end - boot_start)) -lt $((22050 * 2)) ] || fail "the boot sound lasts $(((boot_end - boot_start) / 22)) ms"
# The cart waits a second (30 frames) before its note: silence before it.
[ $((tone_start - boot_end)) -gt $((22050 / 2)) ] || fail "only $(((tone_start - boot_end) / 22)) ms of silence before the tone"
[ $((tone_end - tone_start)) -gt 22050 ] || fail "the tone lasts only $(((tone_end - tone_start) / 22)) ms"
awk -v hz="$hz" 'BEGIN { exit !(hz > 440 * 0.98 && hz < 440 * 1.02) }' || fail "the tone's fundamental is $hz Hz, not 440"
echo "ok: boot sound at sample $boot_start, tone of $hz Hz from sample $tone_start"
