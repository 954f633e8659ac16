#!/usr/bin/env bash
# pod_listing.sh KIRNA_POD DATA_POD WORK: kirna-pod -t lists a pod it reads
# whole (DATA_POD, the build's data.pod) with status 0 and nothing on
# standard error. A pod it cannot read whole (tests/e2e/crafted_pod.sh) it
# lists as far as it reads, and one line on standard error says where the
# read stopped and why; the status is then 1:
#   tall    the second of twelve pictures, 108 bytes into the file, needs
#           more than the file's budget has left;
#   nested  a copy of DATA_POD whose item 1 holds a pod of a 1 x 1 picture
#           and thirty pictures past the budget: the item's pod stops at
#           the second picture, 105 bytes into the item.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: pod_listing.sh KIRNA_POD DATA_POD WORK" >&2
  exit 2
fi
kirna_pod=$1 data_pod=$2 work=$3
crafted="$(dirname "$0")/crafted_pod.sh"
rm -rf -- "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd -P) || exit 1
"$crafted" tall "$work/tall.pod" && "$crafted" nested "$work/nested.pod" "$data_pod" 1 || exit 1
budget="a cBMP chunk needs more memory than is left of the file's budget (255 times its bytes)"
failed=0
# list NAME POD: runs kirna-pod -t POD; its listing in WORK/NAME, what it
# says on standard error in WORK/NAME.err, its status in WORK/NAME.status.
list() {
  "$kirna_pod" -t "$2" >"$work/$1" 2>"$work/$1.err"
  echo $? >"$work/$1.status"
}
# ended NAME STATUS SAID: the listing NAME ended with STATUS, having said
# SAID (nothing when empty).
ended() {
  local status got
  status=$(cat "$work/$1.status") got=$(cat "$work/$1.err")
  if [ "$status" != "$2" ] || [ "$got" != "$3" ]; then
    echo "FAIL $1: status $status (not $2), said '$got', not '$3'"
    failed=1
  fi
}

list whole "$data_pod"
ended whole 0 ""
grep -qx '1 file [0-9]* bytes "gfx.pod"' "$work/whole" && grep -qx '    1 palette' "$work/whole" ||
  { echo "FAIL whole: no graphics pod listed" && failed=1; }

list tall "$work/tall.pod"
ended tall 1 "kirna-pod: $work/tall.pod: not read whole: it stops after 1 item, at byte 108 of 262144: $budget"
[ "$(cat "$work/tall")" = "0 bitmap 1x7000000 8-bit" ] ||
  { echo "FAIL tall: listed '$(cat "$work/tall")'" && failed=1; }

list nested "$work/nested.pod"
item=$(sed -n 's/^1 file \([0-9]*\) bytes "crafted.pod"$/\1/p' "$work/nested")
ended nested 1 "kirna-pod: $work/nested.pod: item 1 \"crafted.pod\": not read whole: it stops after 1 item, \
at byte 105 of $item: $budget"
grep -A1 -x "1 file $item bytes \"crafted.pod\"" "$work/nested" | tail -1 | grep -qx '    0 bitmap 1x1 8-bit' ||
  { echo "FAIL nested: the item's first picture is not listed under it" && failed=1; }
[ "$failed" = 0 ] && echo "3 listings"
exit "$failed"
