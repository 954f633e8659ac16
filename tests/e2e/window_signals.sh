#!/usr/bin/env bash
# window_signals.sh KIRNA WORK: a player with a window under a private X
# server runs a cart (-run) that counts its frames, each into its cart data
# and on standard output. SIGTERM (a kill) and SIGHUP (the terminal it was
# started from closed, or a kill -HUP) each end it through its quit: the
# cart data as of the last frame and config.txt (keeping this run's
# -volume 10) are written, and it ends with status 0. Under nohup a hang-up
# leaves it running: the cart goes on counting.
set -u
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: window_signals.sh KIRNA WORK" >&2
  exit 2
fi
kirna=$1
work=$2
rm -rf -- "$work"
mkdir -p "$work" || exit 1
fail() {
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/out.txt" 2>/dev/null
  exit 1
}

. "$(dirname "$0")/xvfb.sh"
cat >"$work/frames.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
cartdata("window")
function _update()
  n = (n or 0) + 1
  dset(0, n)
  printh("frame " .. n)
end
CART
start_xvfb 640x480
export SDL_AUDIODRIVER=dummy

# start NAME [PREFIX...]: the player with a home of its own, $work/NAME, at
# the tests' pace (it sleeps in each pass, sparing a busy machine),
# until the cart has counted some frames.
start() {
  home="$work/$1"
  shift
  mkdir -p "$home" && echo "windowed 1" >"$home/config.txt" || fail "cannot make $home"
  (cd "$work" && exec "$@" "$kirna" -home "$home" "${pace[@]}" -volume 10 -run frames.kn) </dev/null >"$work/out.txt" 2>&1 &
  app=$!
  wait_line "frame 3" "the cart runs"
}
last_frame() { sed -n 's/^frame \([0-9]*\)$/\1/p' "$work/out.txt" | tail -1; }
# written NAME: config.txt keeps -volume 10, and the cart data holds the
# last frame the cart counted (the exit wrote it after that frame).
written() {
  grep -q -x 'volume 10' "$home/config.txt" || fail "$1: config.txt does not keep -volume 10"
  local want
  want=$(printf '%04x0000' "$(last_frame)")
  [ "$(head -c 8 "$home/cdata/window.knd.txt" 2>/dev/null)" = "$want" ] ||
    fail "$1: the cart data holds $(head -c 8 "$home/cdata/window.knd.txt" 2>&1), not the last frame ($want)"
}

for signal in TERM HUP; do
  start "$signal"
  kill -s "$signal" $app
  wait_exit "$signal"
  written "$signal"
done

# A hang-up ignored from the start: the cart counts on past it, five frames
# and more, until a TERM ends the run as above.
start nohup nohup
kill -s HUP $app
after=$(($(last_frame) + 5))
wait_line "frame $after" "the run goes on after a hang-up ignored from the start"
kill -s TERM $app
wait_exit "TERM after the hang-up"
written nohup
echo "ok"
