#!/usr/bin/env bash
# tool_inputs.sh TOOLS SRC WORK: every tool that reads a file (in the folder
# TOOLS; other inputs from the source tree SRC) given a folder in its place
# refuses it as it refuses a missing file: the one line that says so, status
# 1, and no output written.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: tool_inputs.sh TOOLS SRC WORK" >&2
  exit 2
fi
tools="$1" src="$2" work="$3"
rm -rf -- "$work" && mkdir -p "$work/data/font.txt" "$work/out" || exit 1
# The folder: also the font of a data folder, for kirna-sheet.
folder="$work/data/font.txt"
failed=0
n=0
# What the tool says | the command. FOLDER, TOOLS, SRC, WORK and OUT (a
# file in an empty folder) stand for their paths, in a word of their own or
# at its start.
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
  got="$("${words[@]}" 2>&1)"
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
CASES
[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
