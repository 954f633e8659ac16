#!/usr/bin/env bash
# signals.sh KIRNA WORK PART: an exec run of a cart that runs frame by frame
# (and then loops for ever), ended by a signal or by the reader of its
# standard output, ends through the player's exit: the cart data the cart
# set and config.txt (keeping this run's -volume 10) are written. PART is
# one of
#   signals        ended by SIGINT (Ctrl+C), SIGTERM or SIGHUP once the
#                  cart has started: the player then ends by that signal
#                  (status 130, 143 or 129 in a shell); a hang-up ignored
#                  from the start (nohup) stays ignored;
#   lost_data      ended by SIGTERM with its cart data unwritable (a folder
#                  where the file goes, which root cannot replace either):
#                  status 1, not the signal's, so that the loss shows;
#   closed_output  its output read by `head -n 2`, which then stops reading:
#                  the next line it prints ends the run, which says so on
#                  standard error and ends with status 1; also with SIGPIPE
#                  ignored from the start, where the write fails all the
#                  same and the run must not go on writing.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: signals.sh KIRNA WORK PART" >&2
  exit 2
fi
kirna="$1" work="$2" part="$3"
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

case "$part" in
  signals)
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
    ;;
  lost_data)
    # A folder at the cart data's name: the exit's write of it fails, as
    # root too (a file is never renamed over a folder).
    mkdir -p "$work/lost/cdata/signals.knd.txt" || exit 1
    if start lost; then
      kill -s TERM "$pid"
      ended lost
      [ "$status" -eq 1 ] || fail "lost: status $status, not 1 (the lost cart data hidden behind the signal)"
      grep -qx '\*\* could not save cart data: signals' "$work/lost.out" ||
        fail "lost: the lost cart data was not said: $(cat "$work/lost.out")"
      [ -d "$work/lost/cdata/signals.knd.txt" ] || fail "lost: the folder at the cart data's name is gone"
      grep -q -x 'volume 10' "$work/lost/config.txt" 2>/dev/null || fail "lost: config.txt does not keep -volume 10"
    fi
    ;;
  closed_output)
    cat >"$work/lines.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
-- A line a frame for ever; 99 is set before the second line, which the
-- reader may no longer take.
cartdata("signals")
dset(0, 1)
function _update()
  n = (n or 0) + 1
  if n == 2 then dset(0, 99) end
  printh("line " .. n)
end
CART
    # Whoever started the test may ignore SIGPIPE itself; a shell cannot
    # undo that, and the first row then runs with it ignored too.
    [ $((0x$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status) >> 12 & 1)) -eq 1 ] &&
      echo "note: SIGPIPE is ignored by whoever started this test: both rows run with it ignored"
    for case in default ignored; do
      home="$work/$case"
      rm -f "$work/$case.status"
      # The player's status in $case.status once head has ended and it has;
      # its process id (the subshell's, which it replaces) in $case.pid.
      (
        (cd "$work" && { [ "$case" = default ] || trap '' PIPE; } && echo "$BASHPID" >"$work/$case.pid" &&
          exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
            "$kirna" -home "$home" -x lines.kn -volume 10) 2>"$work/$case.err" | head -n 2 >"$work/$case.out"
        echo "${PIPESTATUS[0]}" >"$work/$case.status"
      ) &
      job=$! deadline=$((SECONDS + 60))
      until [ -s "$work/$case.status" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.05; done
      if [ ! -s "$work/$case.status" ]; then
        fail "$case: still running 60 s after its reader stopped reading"
        kill -KILL "$(cat "$work/$case.pid")" 2>/dev/null
        wait "$job" 2>/dev/null
        continue
      fi
      wait "$job" 2>/dev/null
      status=$(cat "$work/$case.status")
      [ "$status" -eq 1 ] || fail "$case: status $status, not 1"
      [ "$(cat "$work/$case.out")" = "$(printf 'RUNNING: lines.kn\nline 1')" ] ||
        fail "$case: the reader got: $(cat "$work/$case.out")"
      [ "$(cat "$work/$case.err")" = "kirna: cannot write standard output: Broken pipe" ] ||
        fail "$case: it said on standard error: $(cat "$work/$case.err")"
      written "$case"
    done
    ;;
  *)
    echo "no part $part"
    exit 2
    ;;
esac
exit "$failed"
