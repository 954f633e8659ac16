#!/usr/bin/env bash
# stdout_full.sh KIRNA TOOLS SRC WORK: output that cannot be written is no
# success. The player in exec mode (KIRNA) and each tool that prints to
# standard output (in the folder TOOLS; inputs from the source tree SRC),
# its standard output a full disk (/dev/full), say so in one line on
# standard error and end with status 1; with room for it the same commands
# end with status 0. A tool that prints nothing there is not troubled by it.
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
full="cannot write standard output: No space left on device"

# What it says on a full disk | the command. KIRNA, TOOLS, SRC and WORK at
# a word's start stand for their paths.
while IFS='|' read -r said command; do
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
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${words[@]}") >/dev/full 2>"$work/err"
  status=$?
  if [ -n "$said" ]; then
    [ "$status" -eq 1 ] || problem="${problem:+$problem; }status $status on a full disk, not 1"
    [ "$(cat "$work/err")" = "$said" ] ||
      problem="${problem:+$problem; }it said '$(cat "$work/err")', not '$said'"
  else
    [ "$status" -eq 0 ] || problem="${problem:+$problem; }status $status with nothing to print, not 0"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $command: $problem"
    failed=1
  fi
done <<CASES
kirna: $full|KIRNA -home WORK/home -x many.kn
kirna: $full|KIRNA -home WORK/home -x one.kn
kirna-lang: $full|TOOLS/kirna-lang WORK/many.lua
kirna-lang: $full|TOOLS/kirna-lang WORK/one.lua
kirna-lang: $full|TOOLS/kirna-lang --list WORK/one.lua
kirna-xm: $full|TOOLS/kirna-xm info WORK/small.xm
kirna-pod: $full|TOOLS/kirna-pod -t WORK/small.pod
|TOOLS/kirna-xm render WORK/small.xm WORK/small.wav -seconds 1
|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn WORK/hello.kn.png SRC/data/palette.txt
CASES
exit "$failed"
