#!/usr/bin/env bash
# The host CPU share of the player running its head cart in a window: starts a
# private X server, runs the player (with the data.pod beside it) windowed and
# focused, lets it boot into the head cart, starts a game with O, and reads
# the process's user and system time from /proc over the measured seconds.
# Prints the share of one core (the goal: under 10%).
#   bench/player_cpu.sh [KIRNA [SECONDS]]   (default build/release/kirna, 10 s)
# Needs Xvfb and xdotool.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
kirna=${1:-$here/build/release/kirna}
seconds=${2:-10}
work=$(mktemp -d)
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
share=$(awk -v u="$used" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * u / hz / s }')
echo "player with its head cart in a ${seconds} s window: $used ticks of $((hz * seconds)), ${share}% of one core (target under 10%)"
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg)"
