#!/usr/bin/env bash
# xvfb_reset.sh KIRNA WORKDIR: the window tests' X server (xvfb.sh) keeps its
# display for a player that connects just as the server's last client leaves.
# An X server that resets when its last client leaves drops every connection
# it has not yet taken up, and a player that connected in that moment ends
# with "No display available". The server is held still (SIGSTOP) while its
# only client leaves and the player connects, so that it finds both at once
# when it goes on; the player must then show its window.
set -u
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: xvfb_reset.sh KIRNA WORKDIR" >&2
  exit 2
fi
kirna=$1
work=$2
rm -rf -- "$work"
mkdir -p "$work/home"
fail() {
  [ -n "${xvfb:-}" ] && kill -CONT $xvfb 2>/dev/null
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/out.txt" 2>/dev/null
  exit 1
}

. "$(dirname "$0")/xvfb.sh"
start_xvfb 640x480
export SDL_AUDIODRIVER=dummy

# The one client: it prints the root window's properties once connected.
xprop -root -spy >"$work/client.txt" 2>&1 &
client=$!
end=$((SECONDS + patience))
until [ -s "$work/client.txt" ]; do
  [ $SECONDS -lt $end ] && kill -0 $client 2>/dev/null || fail "the client did not connect"
  sleep 0.05
done

# Connections the server has not taken up yet: the queue of its listening
# sockets.
waiting() { ss -xlnH | awk -v d="X${DISPLAY#:}" '$5 ~ "/tmp/.X11-unix/" d "$" { n += $3 } END { print n + 0 }'; }
kill -STOP $xvfb
kill $client
wait $client 2>/dev/null
"$kirna" -home "$work/home" >"$work/out.txt" 2>&1 &
app=$!
end=$((SECONDS + patience))
until [ "$(waiting)" -ge 1 ]; do
  [ $SECONDS -lt $end ] || fail "the player never connected"
  kill -0 $app 2>/dev/null || fail "the player ended before it connected"
  sleep 0.05
done
kill -CONT $xvfb
wait_window
grep -q "No display available" "$work/out.txt" && fail "the player found no display"
echo "the player connected while the last client left, and shows its window"
