#!/usr/bin/env bash
# module_players.sh KIRNA_XM MODULE: the module's order list and length as
# our reader sees them (kirna-xm info) against two independent players:
# xmp's pattern at each order position while it plays through once, and
# openmpt123's order count and duration.
set -euo pipefail
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: module_players.sh KIRNA_XM MODULE" >&2
  exit 2
fi
ours="$1" module="$2"
info="$("$ours" info "$module")"
our_orders="$(sed -n 's/^orders [0-9]*: *//p' <<<"$info")"
our_count="$(sed -n 's/^orders \([0-9]*\):.*/\1/p' <<<"$info")"
our_seconds="$(sed -n 's/^duration //p' <<<"$info")"

# xmp shows "Pos[PP/LL] Pat[NN/MM]" in hex while it plays; it only draws its
# status line on a terminal, which script(1) gives it.
xmp_orders="$(script -qc "xmp -d null '$module'" /dev/null </dev/null | tr '\r' '\n' |
  grep -ao 'Pos\[[0-9A-F]*/[0-9A-F]*\] Pat\[[0-9A-F]*' | uniq |
  sed 's/.*Pat\[//' | while read -r hex; do printf '%d ' "0x$hex"; done | sed 's/ $//')"

mpt="$(openmpt123 --info "$module" 2>&1)"
mpt_count="$(sed -n 's/^Orders\.*: *//p' <<<"$mpt")"
mpt_duration="$(sed -n 's/^Duration\.*: *//p' <<<"$mpt")"  # MM:SS.mmm
mpt_seconds="$(awk -F: '{ printf "%.3f", $1 * 60 + $2 }' <<<"$mpt_duration")"

status=0
check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: ours '$2', theirs '$3'"
    status=1
  else
    echo "ok $1: $2"
  fi
}
check "order list (xmp)" "$our_orders" "$xmp_orders"
check "order count (openmpt123)" "$our_count" "$mpt_count"
check "duration in seconds (openmpt123)" "$our_seconds" "$mpt_seconds"
exit $status
