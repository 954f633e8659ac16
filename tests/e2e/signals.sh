#!/usr/bin/env bash
# signals.sh KIRNA WORK: an exec run of a cart that runs frame by frame (and
# then loops for ever), ended by SIGINT (Ctrl+C), SIGTERM or SIGHUP once the
# cart has started, ends through the player's exit: the cart data the cart
# set and config.txt (keeping this run's -volume 10) are written, and the
# player then ends by that signal (status 130, 143 or 129 in a shell). A
# hang-up ignored from the start (nohup) stays ignored.
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: signals.sh KIRNA WORK" >&2
  exit 2
fi
kirna="$1" work="$2"
rm -rf -- "$work" && mkdir -p -- "$work" || exit 1
# Without job control a shell's background command ignores SIGINT.
set -m
cat >"$work/ticks.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
-- The player writes changed cart data at most once a second while the
-- program runs: 99, set a frame after 1, is written only by the exit.
cartdata("signals")
dset(0, 1)
function _update()
  n = (n or 0) + 1
  if n == 2 then
    dset(0, 99)
    printh("started")
    -- Stuck: only the CPU budget, which ends each frame's slice, lets the
    -- player see the signal.
    while true do end
  end
end
CART
failed=0
fail() {
  echo "FAIL $*"
  failed=1
}

# start NAME [PREFIX...]: the cart in the background, with a home of its own
# and its output in NAME.out; waits up to 60 s for it to say it started.
start() {
  local name="$1"
  shift
  home="$work/$name"
  (cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$@" \
    "$kirna" -home "$home" -x ticks.kn -volume 10) >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  local deadline=$((SECONDS + 60))
  until grep -qs '^started$' "$work/$name.out"; do
    if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; then
      fail "$name: the cart never said it started: $(cat "$work/$name.out" "$work/$name.err")"
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      return 1
    fi
    sleep 0.05
  done
}

# ended NAME: waits up to 60 s for the player to end; its status in $status.
ended() {
  local deadline=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$1: still running 60 s after the signal"
    kill -KILL "$pid"
  fi
  # (Its standard error: the shell's own line on a job a signal ended.)
  wait "$pid" 2>/dev/null
  status=$?
}

# written NAME: the cart data and config.txt of the run are there.
written() {
  grep -q '^00630000' "$home/cdata/signals.knd.txt" 2>/dev/null ||
    fail "$1: the cart data it set last (99) was not written"
  grep -q -x 'volume 10' "$home/config.txt" 2>/dev/null || fail "$1: config.txt does not keep -volume 10"
}

for case in INT:130 TERM:143 HUP:129; do
  signal="${case%:*}" want="${case#*:}"
  start "$signal" || continue
  kill -s "$signal" "$pid"
  ended "$signal"
  [ "$status" -eq "$want" ] || fail "$signal: status $status, not $want"
  written "$signal"
  [ -s "$work/$signal.err" ] && fail "$signal: it said on standard error: $(cat "$work/$signal.err")"
done

# Under nohup a hang-up leaves the run going; a TERM then ends it as above.
if start nohup nohup; then
  kill -s HUP "$pid"
  # The hang-up would have ended it within this time (the cases above).
  sleep 1
  if kill -0 "$pid" 2>/dev/null; then
    kill -s TERM "$pid"
    ended nohup
    [ "$status" -eq 143 ] || fail "nohup: status $status after TERM, not 143"
    written nohup
  else
    wait "$pid" 2>/dev/null
    fail "nohup: a hang-up ignored from the start ended the run (status $?)"
  fi
fi
exit "$failed"
