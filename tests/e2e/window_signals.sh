#!/usr/bin/env bash
# window_signals.sh KIRNA WORK: a player with a window under a private X
# server runs a cart (-run) that counts its frames, each into its cart data
# and on standard output. SIGTERM (a kill), SIGHUP (the terminal it was
# started from closed, or a kill -HUP) and SIGINT (Ctrl+C in that terminal)
# each end it through its quit: the cart data as of the last frame and
# config.txt (keeping this run's -volume 10) are written, and it ends with
# status 0. Under nohup a hang-up
# leaves it running: the cart goes on counting. A reader of its standard
# output that stops reading (head -n 2) leaves it running too, SIGPIPE
# ignored from the start or not: the cart goes on counting, and the quit
# (TERM) writes as above, says once on standard error that standard output
# could not be written, and ends with status 1. So does a run started with
# its standard output closed (>&-), none of its lines in log.txt.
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
  # The last row's lines go first: on a busy machine they could otherwise
  # be read as this run's before its shell has even opened the file, and a
  # signal sent then would end that shell, not the player.
  rm -f -- "$work/out.txt"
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

for signal in TERM HUP INT; do
  # A program a script starts in the background has SIGINT ignored; env
  # gives it the default a terminal's program starts with.
  prefix=()
  [ "$signal" != INT ] || prefix=(env --default-signal=INT)
  start "$signal" "${prefix[@]}"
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

# cdata: the cart data's first value (the frame count, 16.16 in hex) as
# the player last wrote it, which it does once a second while the cart runs.
cdata() { head -c 8 "$home/cdata/window.knd.txt" 2>/dev/null; }
# moved_on VALUE: the run goes on, and the cart data no longer holds VALUE.
moved_on() {
  kill -0 "$app" 2>/dev/null || fail "$case: the run ended when its reader stopped reading"
  [ "$(cdata)" != "$1" ]
}
for case in default ignored; do
  home="$work/closed_$case"
  mkdir -p "$home" && echo "windowed 1" >"$home/config.txt" || fail "cannot make $home"
  # The player's process id in $case.pid and head's in $case.head (each
  # subshell's, which the program replaces); the player's status in
  # $case.status once both have ended.
  (
    (cd "$work" && { [ "$case" = default ] || trap '' PIPE; } && echo "$BASHPID" >"$work/$case.pid" &&
      exec "$kirna" -home "$home" "${pace[@]}" -volume 10 -run frames.kn) </dev/null 2>"$work/$case.err" |
      (echo "$BASHPID" >"$work/$case.head" && exec head -n 2 >"$work/$case.out")
    echo "${PIPESTATUS[0]}" >"$work/$case.status"
  ) &
  wait_until "$case: the player and head start" test -s "$work/$case.pid" -a -s "$work/$case.head"
  app=$(cat "$work/$case.pid")
  reader=$(cat "$work/$case.head")
  wait_until "$case: head takes its two lines and ends" eval '! kill -0 "$reader" 2>/dev/null'
  # Two changes of the cart data after head ended: the frames after the
  # second one's write ran with nobody reading, each writing its line.
  moved=$(cdata)
  wait_until "$case: the cart counts on after its reader stopped reading" moved_on "$moved"
  moved=$(cdata)
  wait_until "$case: the cart counts on after its reader stopped reading" moved_on "$moved"
  moved=$(cdata)
  kill -s TERM "$app"
  wait_until "$case: the player ends after TERM" test -s "$work/$case.status"
  app=
  status=$(cat "$work/$case.status")
  [ "$status" = 1 ] || fail "$case: status $status, not 1 (the lost output hidden)"
  [ "$(cat "$work/$case.out")" = "$(printf 'frame 1\nframe 2')" ] || fail "$case: head got: $(cat "$work/$case.out")"
  # Once, and nothing else of its own (a sanitizer's report may follow).
  [ "$(grep '^kirna' "$work/$case.err")" = "kirna: cannot write standard output: Broken pipe" ] ||
    fail "$case: it said on standard error: $(cat "$work/$case.err")"
  # config.txt is written by the quit alone, after the cart data.
  grep -q -x 'volume 10' "$home/config.txt" || fail "$case: config.txt does not keep -volume 10"
  [ $((16#$(cdata))) -ge $((16#$moved)) ] || fail "$case: the cart data went back to $(cdata) from $moved"
done

# Started with its standard output closed, as a service may start it: the
# run goes on, its lines in no file (log.txt takes no freed descriptor),
# and its quit says once that standard output could not be written.
case=closed_at_start
home="$work/$case"
mkdir -p "$home" && echo "windowed 1" >"$home/config.txt" || fail "cannot make $home"
(cd "$work" && exec "$kirna" -home "$home" "${pace[@]}" -volume 10 -run frames.kn) </dev/null >&- 2>"$work/$case.err" &
app=$!
wait_until "$case: the cart writes its cart data" test -s "$home/cdata/window.knd.txt"
moved=$(cdata)
wait_until "$case: the cart counts on" moved_on "$moved"
kill -s TERM "$app"
wait_until "$case: the player ends after TERM" eval '! kill -0 "$app" 2>/dev/null'
wait "$app"
status=$?
app=
[ "$status" = 1 ] || fail "$case: status $status, not 1 (the lost output hidden)"
[ "$(grep '^kirna' "$work/$case.err")" = "kirna: cannot write standard output: Bad file descriptor" ] ||
  fail "$case: it said on standard error: $(cat "$work/$case.err")"
! grep -q '^frame ' "$home/log.txt" || fail "$case: its lines went into log.txt"
grep -q -x 'volume 10' "$home/config.txt" || fail "$case: config.txt does not keep -volume 10"
echo "ok"
