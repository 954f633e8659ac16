#!/usr/bin/env bash
# The host CPU share of the player running its head cart in a window: starts a
# private X server, runs the player (with the data.pod beside it) windowed and
# focused, lets it boot into the head cart, starts a game with O, and reads
# the process's user and system time from /proc over the measured seconds.
# Prints the share of one core (the goal: under 10%).
#
# Where perf can sample the player, a second stretch of the same length is
# sampled (cpu-clock, 1000 a second, stacks unwound through DWARF) and each
# sample is given to the part of the main loop's pass it was taken in; the
# total share is then split by those parts:
#   events        the system's events and the key state (without the sleep)
#   sleep         the system's cost of the pass's sleep (going to sleep and
#                 waking; the time asleep itself costs nothing)
#   gui           the engine's gui step
#   fades         the music fades
#   slice         the cart's slice: the script language running the cart
#   update        the rest of the shell's update (keys, frame clock, capture)
#   draw          screen composition (brel_main_draw)
#   present       presentation in the window
#   loop          the rest of the pass
#   threads       the other threads: the sound mixer, SDL's own
# Every figure is printed beside its baseline from bench/baseline.txt (keys
# player_core and player_PART, percent of one core; lower is better); a
# figure more than 10% above its baseline is marked "slower". The machine's
# load moves these figures: compare runs on an idle machine.
#   bench/player_cpu.sh [--write] [KIRNA [SECONDS]]   (default build/release/kirna, 10 s)
# --write also writes the figures as the new baseline (the other figures of
# the file stay). Needs Xvfb and xdotool; the split needs perf. Everything
# the run makes, perf's build-id cache included, stays in a temporary folder
# that goes at the end.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  cat >&2 <<'USAGE'
usage: bench/player_cpu.sh [--write] [KIRNA [SECONDS]]
  the player's share of a core with its head cart in a window under Xvfb
  (default build/release/kirna, 10 s), split by part of the pass where perf
  can sample it; --write makes the figures the new baseline
USAGE
  exit 2
}
case "${1:-}" in -h | --help) usage ;; esac
. "$here/bench/baseline.sh"
write=0
if [ "${1:-}" = "--write" ]; then
  write=1
  shift
fi
[ $# -le 2 ] || usage
kirna=${1:-$here/build/release/kirna}
seconds=${2:-10}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage
[ -x "$kirna" ] || { echo "no player at $kirna: build it with ./run"; exit 1; }
baseline="$here/bench/baseline.txt"
work=$(mktemp -d) && [ -n "$work" ] || { echo "no temporary folder (TMPDIR=${TMPDIR:-})"; exit 1; }
# perf keeps copies of the sampled programs in a build-id cache, by default
# in the home folder; record adds none (-N) and the rest look here.
export PERF_BUILDID_DIR="$work/perf-buildid"
mkdir -p "$work/home"
echo "windowed 1" >"$work/home/config.txt"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
app=
trap '[ -n "$app" ] && kill $app 2>/dev/null; kill $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -1 "$work/display")" SDL_AUDIODRIVER=dummy
unset SDL_VIDEODRIVER WAYLAND_DISPLAY

"$kirna" -home "$work/home" >"$work/out.txt" 2>&1 &
app=$!
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^kirna$' | head -1)
[ -n "$win" ] || { echo "no window"; exit 1; }
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
sleep 4  # the boot animation, then the head cart's title
xdotool keydown z
sleep 0.1
xdotool keyup z
sleep 1

ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
used=$((after - before))
share=$(awk -v u="$used" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * u / hz / s }')
echo "player with its head cart in a ${seconds} s window: $used ticks of $((hz * seconds)), ${share}% of one core (target under 10%)"
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A now
now[player_core]=$share
parts="events sleep gui fades slice update draw present loop threads"
if command -v perf >/dev/null &&
  perf record -q -N -e cpu-clock -F 1000 --call-graph dwarf,16384 -p "$app" -o "$work/perf.data" \
    -- sleep "$seconds" >/dev/null 2>&1; then
  split=$(perf script -i "$work/perf.data" -F comm,tid,ip,sym 2>/dev/null | awk -v main="$app" -v share="$share" \
    -v parts="$parts" '
    # A sample: a line naming the thread (tid last), its frames, an empty line.
    function part(s) {
      if (tid != main) return "threads"
      if (s ~ / run_slice/) return "slice"
      if (s ~ /nanosleep/ && s ~ / brel_handle_system_messages/) return "sleep"
      if (s ~ / brel_main_draw/) return "draw"
      if (s ~ / brel_blit_back_page/) return "present"
      if (s ~ / brel_process_gui/) return "gui"
      if (s ~ /update_music_fading/) return "fades"
      if (s ~ / brel_handle_system_messages/) return "events"
      if (s ~ / brel_main_update/) return "update"
      return "loop"
    }
    function flush() {
      if (open) { count[part(stack)]++; total++ }
      open = 0
    }
    /^[^ \t]/ { flush(); tid = $NF; stack = ""; open = 1; next }
    /^[ \t]*$/ { flush(); next }
    { stack = stack " " $2 }
    END {
      flush()
      n = split(parts, names, " ")
      for (i = 1; i <= n; i++) printf "%s %.2f\n", names[i], total ? share * count[names[i]] / total : 0
      printf "samples %d\n", total
    }')
  samples=$(awk '$1 == "samples" { print $2 }' <<<"$split")
  echo "the pass by part, from $samples samples over ${seconds} s (percent of one core):"
  while read -r name value; do
    [ "$name" = samples ] && continue
    now[player_$name]=$value
    printf '  %-8s %6s%%\n' "$name" "$value"
  done <<<"$split"
else
  echo "perf cannot sample the player here: no split by part"
fi

keys="player_core $(for p in $parts; do echo "player_$p"; done)"
# shellcheck disable=SC2086
print_figures "$baseline" $keys
if [ "$write" = 1 ]; then
  # shellcheck disable=SC2086
  write_baseline "$baseline" \
    "# The player with its head cart in a window (bench/player_cpu.sh): percent of one core, by part of the pass." $keys
fi
