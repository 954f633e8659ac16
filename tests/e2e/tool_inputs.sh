#!/usr/bin/env bash
# tool_inputs.sh TOOLS SRC WORK: every tool that reads a file (in the folder
# TOOLS; other inputs from the source tree SRC) given a folder in its place
# refuses it as it refuses a missing file: the one line that says so and
# why, status 1, and no output written. So is a device without end
# (/dev/zero) and a file one byte past the most the tool reads of it: read
# no further than that, never until memory runs out or for ever (a module
# of exactly that most, 64 MiB, is read). A name that holds control bytes
# or bytes of no UTF-8 character is shown with them escaped, so that it can
# neither drive the terminal nor forge a line of its own. Each runs with
# its standard input closed: an input named /dev/stdin, /dev/fd/0,
# /proc/self/fd/0, /proc/thread-self/fd/0 or /proc/PID/task/TID/fd/0 is
# then the /dev/null that holds its place, and refused as the closed
# descriptor ("Bad file descriptor"); an open standard input, a pipe or a
# file, is read as any input. With no argument, or --help, every program
# the tools' folder gets ends with its usage on standard error and status 2.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: tool_inputs.sh TOOLS SRC WORK" >&2
  exit 2
fi
tools="$1" src="$2" work="$3"
rm -rf -- "$work" && mkdir -p "$work/data/font.txt" "$work/out" || exit 1
# The folder: also the font of a data folder, for kirna-sheet.
folder="$work/data/font.txt"
# A data folder whose font is a device without end; a program and a
# palette one byte past the most the tools read (holes: nothing written).
mkdir -p "$work/zero_data" && ln -s /dev/zero "$work/zero_data/font.txt" &&
  truncate -s $((64 * 1024 * 1024 + 1)) "$work/big.lua" &&
  truncate -s $((1024 * 1024 + 1)) "$work/big_palette.txt" &&
  python3 -I "$src/tools/make_xm.py" "$work/small.xm" && cp "$work/small.xm" "$work/limit.xm" &&
  cp "$work/small.xm" "$work/big.xm" && truncate -s $((64 * 1024 * 1024)) "$work/limit.xm" &&
  truncate -s $((64 * 1024 * 1024 + 1)) "$work/big.xm" &&
  printf 'kirna cartridge // x\nversion 99\n__lua__\n' >"$work/later.kn" &&
  printf 'printh("from a file")\n' >"$work/program.lua" || exit 1
# A name that would set the terminal's title and start a line of its own,
# with a byte of no UTF-8 character (a C1 control's), as it is shown.
odd=$(printf '%s/\033]0;owned\007\nforged: ok\233.kn' "$work")
odd_shown="$work/\\e]0;owned\\a\\nforged: ok\\x9b.kn"
failed=0
n=0
# What the tool says | the command. FOLDER, TOOLS, SRC, WORK, ODD (the odd
# name above, where nothing is) and OUT (a file in an empty folder) stand
# for their paths, in a word of their own or at its start (WORK, SRC and
# ODD, as it is shown, also in what it says).
while IFS='|' read -r said command; do
  n=$((n + 1))
  words=()
  for word in $command; do
    case "$word" in
      FOLDER) word="$folder" ;;
      ODD) word="$odd" ;;
      ODD/*) word="$odd/${word#ODD/}" ;;
      OUT) word="$work/out/out" ;;
      TOOLS/* | SRC/* | WORK/*)
        root="${word%%/*}"
        case "$root" in TOOLS) root="$tools" ;; SRC) root="$src" ;; WORK) root="$work" ;; esac
        word="$root/${word#*/}"
        ;;
    esac
    words+=("$word")
  done
  want="${said//FOLDER/$folder}"
  want="${want//ODD/$odd_shown}"
  want="${want//WORK/$work}"
  want="${want//SRC/$src}"
  # A tool that reads without end fails here rather than holding the test.
  got="$(timeout 120 "${words[@]}" 2>&1 <&-)"
  status=$?
  problem=
  [ "$status" -eq 1 ] || problem="status $status, not 1"
  [ "$got" = "$want" ] || problem="${problem:+$problem; }it said '$got', not '$want'"
  [ -z "$(ls -A "$work/out")" ] || problem="${problem:+$problem; }it wrote $(ls -A "$work/out")"
  if [ -n "$problem" ]; then
    echo "FAIL $command: $problem"
    failed=1
  fi
  rm -rf -- "${work:?}/out" && mkdir "$work/out" || exit 1
done <<'CASES'
kirna-lang: cannot open FOLDER: Is a directory|TOOLS/kirna-lang FOLDER
kirna-pod: FOLDER: cannot open it: Is a directory|TOOLS/kirna-pod -t FOLDER
kirna-pod: FOLDER: Is a directory|TOOLS/kirna-pod OUT -f FOLDER
kirna-pod: FOLDER: Is a directory|TOOLS/kirna-pod OUT -l FOLDER
kirna-pod: FOLDER: Is a directory|TOOLS/kirna-pod OUT -c FOLDER
kirna-render: cannot read the cart FOLDER: Is a directory|TOOLS/kirna-render FOLDER OUT
kirna-xm: cannot read the module FOLDER: Is a directory|TOOLS/kirna-xm info FOLDER
kirna-xm: cannot read the module FOLDER: Is a directory|TOOLS/kirna-xm render FOLDER OUT
kirna-bbs: cannot read the cart FOLDER: Is a directory|TOOLS/kirna-bbs cart FOLDER OUT SRC/data/palette.txt
kirna-lang: cannot open WORK/none.lua: No such file or directory|TOOLS/kirna-lang WORK/none.lua
kirna-render: cannot read the cart WORK/none.kn: No such file or directory|TOOLS/kirna-render WORK/none.kn OUT
kirna-render: cannot read the cart WORK/later.kn: a cart of version 99, later than the 35 this player reads|TOOLS/kirna-render WORK/later.kn OUT
kirna-render: cannot read the cart SRC/data/palette.txt: not a text cart: its first line is no cart header|TOOLS/kirna-render SRC/data/palette.txt OUT
kirna-xm: cannot read the module WORK/none.xm: No such file or directory|TOOLS/kirna-xm info WORK/none.xm
kirna-xm: cannot read the module SRC/data/palette.txt: not a module of the XM format this player reads|TOOLS/kirna-xm info SRC/data/palette.txt
kirna-bbs: cannot read the cart WORK/later.kn: a cart of version 99, later than the 35 this player reads|TOOLS/kirna-bbs cart WORK/later.kn OUT SRC/data/palette.txt
kirna-pod: WORK/later.kn: the cart's format version is newer than this player reads|TOOLS/kirna-pod OUT -c WORK/later.kn
kirna-bbs: FOLDER: Is a directory|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT FOLDER
kirna-sheet: FOLDER: Is a directory|TOOLS/kirna-sheet WORK/data WORK/out
kirna-lang: /dev/zero: more than 67108864 bytes|TOOLS/kirna-lang /dev/zero
kirna-lang: WORK/big.lua: more than 67108864 bytes|TOOLS/kirna-lang WORK/big.lua
kirna-pod: /dev/zero: more than 1048576 bytes|TOOLS/kirna-pod OUT -l /dev/zero
kirna-render: cannot read the cart /dev/zero: not a regular file (a device)|TOOLS/kirna-render /dev/zero OUT
kirna-xm: cannot read the module /dev/zero: larger than a module can be (64 MiB)|TOOLS/kirna-xm info /dev/zero
kirna-xm: cannot read the module /dev/zero: larger than a module can be (64 MiB)|TOOLS/kirna-xm render /dev/zero OUT
kirna-xm: cannot read the module WORK/big.xm: larger than a module can be (64 MiB)|TOOLS/kirna-xm info WORK/big.xm
kirna-bbs: cannot read the cart /dev/zero: not a regular file (a device)|TOOLS/kirna-bbs cart /dev/zero OUT SRC/data/palette.txt
kirna-bbs: /dev/zero: more than 1048576 bytes|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT /dev/zero
kirna-bbs: /dev/urandom: more than 1048576 bytes|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT /dev/urandom
kirna-bbs: WORK/big_palette.txt: more than 1048576 bytes|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT WORK/big_palette.txt
kirna-sheet: WORK/zero_data/font.txt: more than 1048576 bytes|TOOLS/kirna-sheet WORK/zero_data WORK/out
kirna-lang: cannot open /dev/stdin: Bad file descriptor|TOOLS/kirna-lang /dev/stdin
kirna-lang: cannot open /dev/fd/0: Bad file descriptor|TOOLS/kirna-lang /dev/fd/0
kirna-lang: cannot open /proc/self/fd/0: Bad file descriptor|TOOLS/kirna-lang /proc/self/fd/0
kirna-pod: /dev/stdin: cannot open it: Bad file descriptor|TOOLS/kirna-pod -t /dev/stdin
kirna-pod: /dev/stdin: Bad file descriptor|TOOLS/kirna-pod OUT -f /dev/stdin
kirna-pod: /dev/fd/0: Bad file descriptor|TOOLS/kirna-pod OUT -l /dev/fd/0
kirna-pod: /proc/self/fd/0: Bad file descriptor|TOOLS/kirna-pod OUT -c /proc/self/fd/0
kirna-render: cannot read the cart /dev/stdin: Bad file descriptor|TOOLS/kirna-render /dev/stdin OUT
kirna-xm: cannot read the module /dev/stdin: Bad file descriptor|TOOLS/kirna-xm info /dev/stdin
kirna-xm: cannot read the module /dev/fd/0: Bad file descriptor|TOOLS/kirna-xm render /dev/fd/0 OUT
kirna-bbs: cannot read the cart /dev/stdin: Bad file descriptor|TOOLS/kirna-bbs cart /dev/stdin OUT SRC/data/palette.txt
kirna-bbs: /dev/stdin: Bad file descriptor|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT /dev/stdin
kirna-lang: cannot open /proc/thread-self/fd/0: Bad file descriptor|TOOLS/kirna-lang /proc/thread-self/fd/0
kirna-pod: /proc/thread-self/fd/0: Bad file descriptor|TOOLS/kirna-pod OUT -f /proc/thread-self/fd/0
kirna-pod: /proc/thread-self/fd/0: cannot open it: Bad file descriptor|TOOLS/kirna-pod -t /proc/thread-self/fd/0
kirna-xm: cannot read the module /proc/thread-self/fd/0: Bad file descriptor|TOOLS/kirna-xm info /proc/thread-self/fd/0
kirna-lang: cannot open ODD: No such file or directory|TOOLS/kirna-lang ODD
kirna-pod: ODD: cannot open it: No such file or directory|TOOLS/kirna-pod -t ODD
kirna-pod: ODD: No such file or directory|TOOLS/kirna-pod OUT -c ODD
kirna-render: cannot read the cart ODD: No such file or directory|TOOLS/kirna-render ODD OUT
kirna-xm: cannot read the module ODD: No such file or directory|TOOLS/kirna-xm render ODD OUT
kirna-bbs: cannot read the cart ODD: No such file or directory|TOOLS/kirna-bbs cart ODD OUT SRC/data/palette.txt
kirna-sheet: ODD/font.txt: No such file or directory|TOOLS/kirna-sheet ODD WORK/out
kirna-render: cannot write ODD/out.wav: its folder: No such file or directory|TOOLS/kirna-render SRC/tests/e2e/render.kn ODD/out.wav -seconds 1
CASES

# The link of a thread's own folder of descriptors, named by the process's
# and the thread's ids (the tool's own: the subshell's, which it replaces).
for tool in kirna-lang kirna-pod; do
  n=$((n + 1))
  case "$tool" in
    kirna-lang) args=() want="kirna-lang: cannot open /proc/PID/task/PID/fd/0: Bad file descriptor" ;;
    kirna-pod) args=(-t) want="kirna-pod: /proc/PID/task/PID/fd/0: cannot open it: Bad file descriptor" ;;
  esac
  got=$( (exec "$tools/$tool" "${args[@]}" "/proc/$BASHPID/task/$BASHPID/fd/0") 2>&1 <&-)
  status=$?
  got=$(sed 's|/proc/[0-9]*/task/[0-9]*/|/proc/PID/task/PID/|' <<<"$got")
  if [ "$status" -ne 1 ] || [ "$got" != "$want" ]; then
    echo "FAIL $tool ${args[*]} /proc/PID/task/PID/fd/0: status $status, not 1; it said '$got', not '$want'"
    failed=1
  fi
done

# An open standard input is an input as any other: a pipe, or a file.
# What it prints | the command | what its standard input reads (a file, the
# bytes of a file through a pipe after "cat ", or a line through a pipe)
while IFS='|' read -r want command input; do
  words=()
  for word in $command; do
    case "$word" in
      TOOLS/*) word="$tools/${word#TOOLS/}" ;;
      WORK/*) word="$work/${word#WORK/}" ;;
    esac
    words+=("$word")
  done
  input="${input//WORK/$work}"
  if [ -f "$input" ]; then
    got="$(timeout 120 "${words[@]}" 2>&1 <"$input")"
  elif [ "${input#cat }" != "$input" ]; then
    got="$(cat "${input#cat }" | timeout 120 "${words[@]}" 2>&1)"
  else
    got="$(printf '%s\n' "$input" | timeout 120 "${words[@]}" 2>&1)"
  fi
  status=$?
  if [ "$status" -ne 0 ] || [ "$got" != "$want" ]; then
    echo "FAIL $command <$input: status $status; it said '$got', not '$want'"
    failed=1
  fi
done <<'CASES'
from a pipe|TOOLS/kirna-lang /dev/stdin|printh("from a pipe")
from a file|TOOLS/kirna-lang /proc/self/fd/0|WORK/program.lua
|TOOLS/kirna-pod WORK/out/piped.pod -f x=/dev/fd/0|a pipe's bytes
0 file 15 bytes "x"|TOOLS/kirna-pod -t /dev/stdin|WORK/out/piped.pod
0 file 15 bytes "x"|TOOLS/kirna-pod -t /dev/stdin|cat WORK/out/piped.pod
CASES
rm -rf -- "${work:?}/out" && mkdir "$work/out" || exit 1

# A module of exactly the most a module may hold (a small one, then a hole
# up to 64 MiB) is read, as the player reads it: as the small one alone.
want="$("$tools/kirna-xm" info "$work/small.xm" 2>&1)"
got="$(timeout 120 "$tools/kirna-xm" info "$work/limit.xm" 2>&1 <&-)"
status=$?
if [ "$status" -ne 0 ] || [ -z "$want" ] || [ "$got" != "$want" ]; then
  echo "FAIL kirna-xm info of a module of 64 MiB: status $status; it said '$got', not '$want'"
  failed=1
fi

# A command line of another shape: the usage first on standard error,
# status 2, nothing on standard output; from every program the tools'
# folder gets (a test program is built with the tests, not there), which
# needs no display to say so.
programs=$(sed -n 's/^add_executable(\([a-z-]*\) .*/\1/p' "$src/tools/CMakeLists.txt")
[ -n "$programs" ] || { echo "FAIL no program found in $src/tools/CMakeLists.txt" && failed=1; }
for tool in $programs; do
  for args in "" --help; do
    # shellcheck disable=SC2086
    timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY "$tools/$tool" $args >"$work/usage.out" 2>"$work/usage.err" <&-
    status=$?
    if [ "$status" -ne 2 ] || [ -s "$work/usage.out" ] || [ "$(head -c 7 "$work/usage.err")" != "usage: " ]; then
      echo "FAIL $tool $args: status $status, not 2 with its usage: $(cat "$work/usage.out" "$work/usage.err")"
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
