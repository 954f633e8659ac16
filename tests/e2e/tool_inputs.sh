#!/usr/bin/env bash
# tool_inputs.sh TOOLS SRC WORK: every tool that reads a file (in the folder
# TOOLS; other inputs from the source tree SRC) given a folder in its place
# refuses it as it refuses a missing file: the one line that says so, status
# 1, and no output written. So is a device without end (/dev/zero) and a
# file one byte past the most the tool reads of it: read no further than
# that, never until memory runs out or for ever.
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
  truncate -s $((1024 * 1024 + 1)) "$work/big_palette.txt" || exit 1
failed=0
n=0
# What the tool says | the command. FOLDER, TOOLS, SRC, WORK and OUT (a
# file in an empty folder) stand for their paths, in a word of their own or
# at its start (WORK also in what it says).
while IFS='|' read -r said command; do
  n=$((n + 1))
  words=()
  for word in $command; do
    case "$word" in
      FOLDER) word="$folder" ;;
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
  want="${want//WORK/$work}"
  # A tool that reads without end fails here rather than holding the test.
  got="$(timeout 120 "${words[@]}" 2>&1)"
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
kirna-lang: cannot open FOLDER|TOOLS/kirna-lang FOLDER
kirna-pod: FOLDER: cannot open it: Is a directory|TOOLS/kirna-pod -t FOLDER
kirna-pod: FOLDER: Is a directory|TOOLS/kirna-pod OUT -f FOLDER
kirna-pod: FOLDER: Is a directory|TOOLS/kirna-pod OUT -l FOLDER
kirna-pod: FOLDER: not a cart file (text cart, .rom or .lua)|TOOLS/kirna-pod OUT -c FOLDER
kirna-render: cannot read the cart FOLDER|TOOLS/kirna-render FOLDER OUT
kirna-xm: cannot read the module FOLDER|TOOLS/kirna-xm info FOLDER
kirna-xm: cannot read the module FOLDER|TOOLS/kirna-xm render FOLDER OUT
kirna-bbs: cannot read the cart FOLDER|TOOLS/kirna-bbs cart FOLDER OUT SRC/data/palette.txt
kirna-bbs: FOLDER: Is a directory|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT FOLDER
kirna-sheet: FOLDER: Is a directory|TOOLS/kirna-sheet WORK/data WORK/out
kirna-lang: /dev/zero: more than 67108864 bytes|TOOLS/kirna-lang /dev/zero
kirna-lang: WORK/big.lua: more than 67108864 bytes|TOOLS/kirna-lang WORK/big.lua
kirna-pod: /dev/zero: more than 1048576 bytes|TOOLS/kirna-pod OUT -l /dev/zero
kirna-render: cannot read the cart /dev/zero|TOOLS/kirna-render /dev/zero OUT
kirna-xm: cannot read the module /dev/zero|TOOLS/kirna-xm info /dev/zero
kirna-xm: cannot read the module /dev/zero|TOOLS/kirna-xm render /dev/zero OUT
kirna-bbs: cannot read the cart /dev/zero|TOOLS/kirna-bbs cart /dev/zero OUT SRC/data/palette.txt
kirna-bbs: /dev/zero: more than 1048576 bytes|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT /dev/zero
kirna-bbs: /dev/urandom: more than 1048576 bytes|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT /dev/urandom
kirna-bbs: WORK/big_palette.txt: more than 1048576 bytes|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT WORK/big_palette.txt
kirna-sheet: WORK/zero_data/font.txt: more than 1048576 bytes|TOOLS/kirna-sheet WORK/zero_data WORK/out
CASES
[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
