#!/usr/bin/env bash
# expect.sh STATUS PATTERN COMMAND...: runs COMMAND, then fails unless it
# exited with STATUS and its output (stdout and stderr) matches the extended
# regular expression PATTERN.
if [ $# -lt 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: expect.sh STATUS PATTERN COMMAND..." >&2
  exit 2
fi
want_status="$1" pattern="$2"
shift 2
out="$("$@" 2>&1)"
status=$?
printf '%s\n' "$out"
if [ "$status" -ne "$want_status" ]; then
  echo "expected exit status $want_status, got $status"
  exit 1
fi
if ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
  echo "output does not match: $pattern"
  exit 1
fi
