#!/usr/bin/env bash
# tool_cases.sh CASES WORK COMMAND...: runs `COMMAND... OUT.wav OPTIONS` for
# each line "STATUS|PATTERN|OPTIONS" of the file CASES, and fails unless the
# run ends with that status and what it says (standard output and error)
# matches the extended regular expression PATTERN; a refused run writes no
# file, a good one writes its WAV.
if [ $# -lt 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: tool_cases.sh CASES WORK COMMAND..." >&2
  exit 2
fi
cases="$1" work="$2"
shift 2
rm -rf -- "$work" && mkdir -p "$work" || exit 1
failed=0
n=0
while IFS='|' read -r want pattern options; do
  n=$((n + 1))
  out="$work/$n.wav"
  # shellcheck disable=SC2086
  said="$("$@" "$out" $options 2>&1)"
  status=$?
  problem=
  [ "$status" -eq "$want" ] || problem="status $status, not $want"
  grep -Eq -- "$pattern" <<<"$said" || problem="${problem:+$problem; }output does not match $pattern"
  if [ "$want" -eq 0 ]; then
    [ -s "$out" ] || problem="${problem:+$problem; }no file written"
  elif [ -e "$out" ]; then
    problem="${problem:+$problem; }a file was written"
  fi
  if [ -n "$problem" ]; then
    echo "case $n ($options): $problem; it said: $said"
    failed=1
  fi
done <"$cases"
[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
