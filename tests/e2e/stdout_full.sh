#!/usr/bin/env bash
# stdout_full.sh KIRNA TOOLS SRC WORK: output that cannot be written is no
# success. The player in exec mode (KIRNA) and each tool that prints to
# standard output (in the folder TOOLS; inputs from the source tree SRC),
# its standard output a full disk (/dev/full) or closed from the start
# (>&-, as a service or a script may start it), say so in one line on
# standard error and end with status 1; with room for it the same commands
# end with status 0. A tool that prints nothing there is not troubled by it.
# Started with standard output closed, the player puts none of its lines
# into a file it opens (log.txt takes no freed descriptor), and a cart that
# never ends ends at once; started with standard error closed, what it says
# there lands in no file either.
if [ $# -ne 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ]; then
  echo "usage: stdout_full.sh KIRNA TOOLS SRC WORK" >&2
  exit 2
fi
kirna="$1" tools="$2" src="$3" work="$4"
rm -rf -- "$work" && mkdir -p -- "$work/home" || exit 1
[ -c /dev/full ] || { echo "SKIPPED: no /dev/full"; exit 77; }
# Printed lines enough to pass any output buffer, and a few.
cat >"$work/many.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
for i = 1, 2000 do printh("line " .. i) end
CART
cat >"$work/one.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
printh("one")
CART
printf 'for i = 1, 2000 do printh("line " .. i) end\n' >"$work/many.lua"
printf 'printh("one")\n' >"$work/one.lua"
python3 "$src/tools/make_xm.py" "$work/small.xm" || exit 1
"$tools/kirna-pod" "$work/small.pod" -f "$work/one.lua" >/dev/null || exit 1
failed=0
# The home's files that hold a line of the run's own output ("RUNNING:",
# a printh line), one a line.
lines_in_home() { grep -rlE '^(RUNNING: |one$|line 1$)' "$work/home"; }

# The program that says it cannot write standard output, or nothing for a
# command that prints nothing there | the command. KIRNA, TOOLS, SRC and
# WORK at a word's start stand for their paths.
while IFS='|' read -r program command; do
  words=()
  for word in $command; do
    case "$word" in
      KIRNA) word="$kirna" ;;
      TOOLS/*) word="$tools/${word#TOOLS/}" ;;
      SRC/*) word="$src/${word#SRC/}" ;;
      WORK/*) word="$work/${word#WORK/}" ;;
    esac
    words+=("$word")
  done
  problem=
  # With room for its output.
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${words[@]}") >/dev/null 2>"$work/err"
  status=$?
  [ "$status" -eq 0 ] || problem="with room: status $status ($(cat "$work/err"))"
  for how in full closed; do
    if [ "$how" = full ]; then
      (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${words[@]}") >/dev/full 2>"$work/err"
      status=$? said="$program: cannot write standard output: No space left on device"
    else
      (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${words[@]}") >&- 2>"$work/err"
      status=$? said="$program: cannot write standard output: Bad file descriptor"
    fi
    if [ -n "$program" ]; then
      [ "$status" -eq 1 ] || problem="${problem:+$problem; }status $status, $how, not 1"
      [ "$(cat "$work/err")" = "$said" ] ||
        problem="${problem:+$problem; }$how, it said '$(cat "$work/err")', not '$said'"
    else
      [ "$status" -eq 0 ] || problem="${problem:+$problem; }status $status, $how, with nothing to print, not 0"
    fi
  done
  [ "$program" != kirna ] || [ -z "$(lines_in_home)" ] ||
    problem="${problem:+$problem; }its output went into $(lines_in_home | tr '\n' ' ')"
  if [ -n "$problem" ]; then
    echo "FAIL $command: $problem"
    failed=1
  fi
done <<CASES
kirna|KIRNA -home WORK/home -x many.kn
kirna|KIRNA -home WORK/home -x one.kn
kirna-lang|TOOLS/kirna-lang WORK/many.lua
kirna-lang|TOOLS/kirna-lang WORK/one.lua
kirna-lang|TOOLS/kirna-lang --list WORK/one.lua
kirna-xm|TOOLS/kirna-xm info WORK/small.xm
kirna-pod|TOOLS/kirna-pod -t WORK/small.pod
|TOOLS/kirna-xm render WORK/small.xm WORK/small.wav -seconds 1
|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn WORK/hello.kn.png SRC/data/palette.txt
CASES

# A tool's output named /dev/stdout, standard output closed from the
# start: the bytes go nowhere, so it is refused as a write into the closed
# descriptor is, never written into the /dev/null that holds its place.
"$tools/kirna-render" "$src/tests/e2e/render.kn" /dev/stdout -seconds 1 >&- 2>"$work/err"
status=$?
said="kirna-render: cannot write /dev/stdout: Bad file descriptor"
if [ "$status" -ne 1 ] || [ "$(cat "$work/err")" != "$said" ]; then
  echo "FAIL kirna-render into /dev/stdout closed: status $status and '$(cat "$work/err")', not 1 and '$said'"
  failed=1
fi

# An exec run of a cart that never ends, standard output closed from the
# start, ends as one whose reader went away: at once, through its exit, with
# status 1 and its one line. The cart writes its frame count into a log
# file of its own each frame: a run 30 frames on has gone past its failed
# output (a deadline of 60 s ends any run all the same).
cat >"$work/endless.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
function _update()
  n = (n or 0) + 1
  printh(n, "frames", true)
  printh("line " .. n)
end
CART
(cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
  "$kirna" -home "$work/endless" -x endless.kn) >&- 2>"$work/err" &
pid=$! deadline=$((SECONDS + 60)) problem=
while kill -0 "$pid" 2>/dev/null; do
  frames=$(cat "$work/endless/appdata/kirna/frames.knl" 2>/dev/null)
  if [ "${frames:-0}" -ge 30 ] 2>/dev/null; then
    problem="still running $frames frames on"
  elif [ "$SECONDS" -ge "$deadline" ]; then
    problem="still running after 60 s"
  fi
  if [ -n "$problem" ]; then
    kill -KILL "$pid"
    break
  fi
  sleep 0.05
done
wait "$pid"
status=$?
said="kirna: cannot write standard output: Bad file descriptor"
if [ -z "$problem" ] && { [ "$status" -ne 1 ] || [ "$(cat "$work/err")" != "$said" ]; }; then
  problem="status $status and '$(cat "$work/err")', not 1 and '$said'"
fi
if [ -n "$problem" ]; then
  echo "FAIL an endless cart with standard output closed: $problem"
  failed=1
fi

# Started with standard error closed, what the player would say there goes
# nowhere, never into a file it opens: log.txt takes no freed descriptor.
# (An export, its lines lost on a full disk, says so while its log is open.)
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
  "$kirna" -home "$work/no_stderr" one.kn -export out.bin) >/dev/full 2>&-
status=$?
log="$work/no_stderr/log.txt"
if [ "$status" -ne 1 ] || ! grep -q 'brel_init' "$log" || grep -q 'cannot write standard output' "$log"; then
  echo "FAIL an export with standard error closed: status $status, log.txt: $(grep -c '' "$log") lines, $(grep 'cannot write' "$log")"
  failed=1
fi

exit "$failed"
