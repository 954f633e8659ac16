#!/usr/bin/env bash
# pod_listing.sh KIRNA_POD DATA_POD WORK PART: kirna-pod -t lists a pod it
# reads whole (DATA_POD, the build's data.pod) with status 0 and nothing on
# standard error, and from a named pipe just the same (PART stopped). A pod
# it cannot read whole
# (tests/e2e/crafted_pod.sh) it lists as far as it reads, and one line on
# standard error says where the read stopped and why; the status is then 1
# (PART stopped):
#   tall    the second of twelve pictures, 108 bytes into the file, needs
#           more than the file's budget has left;
#   nested  a copy of DATA_POD whose item 1 holds a pod of a 1 x 1 picture
#           and thirty pictures past the budget: the item's pod stops at
#           the second picture, 105 bytes into the item.
# A pod whose data runs out inside an item (DATA_POD cut short) it lists as
# the player reads it, the item with the rest zero, and the last line on
# standard error names that item and says how many of its bytes the file
# holds; one cut right after its header or between two items, fewer than
# its header counts, it lists as far as it goes, and the line says after
# which item the data ends; the status is then 1, for such a pod in an item
# of a pod too, and in an item of that one (PART cut):
#   cut_N   DATA_POD cut to N bytes: 100 less, half of it, 100, its
#           header's 76, the end of item 0;
#   cut_50  DATA_POD cut inside its 76-byte header: nothing listed, and
#           the header named, not passed off as no pod;
#   one     a pod of one item, cut.pod: DATA_POD cut in half;
#   two     a pod of one item, one.pod: the pod one;
#   between a pod of one item, between.pod: DATA_POD cut after item 0;
#   stray   DATA_POD and a stray byte after it, too few for a chunk's tag.
if [ $# -ne 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || { [ "$4" != stopped ] && [ "$4" != cut ]; }; then
  echo "usage: pod_listing.sh KIRNA_POD DATA_POD WORK stopped|cut" >&2
  exit 2
fi
kirna_pod=$1 data_pod=$2 work=$3 part=$4
crafted="$(dirname "$0")/crafted_pod.sh"
rm -rf -- "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd -P) || exit 1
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

case "$part" in
  stopped)
    "$crafted" tall "$work/tall.pod" && "$crafted" nested "$work/nested.pod" "$data_pod" 1 || exit 1
    list whole "$data_pod"
    ended whole 0 ""
    grep -qx '1 file [0-9]* bytes "gfx.pod"' "$work/whole" && grep -qx '    1 palette' "$work/whole" ||
      { echo "FAIL whole: no graphics pod listed" && failed=1; }

    # Its bytes through a named pipe, whose writer the listing waits for.
    mkfifo "$work/fifo.pod" || exit 1
    timeout 60 cat "$data_pod" >"$work/fifo.pod" &
    writer=$!
    list fifo "$work/fifo.pod"
    wait "$writer"
    ended fifo 0 ""
    cmp -s "$work/whole" "$work/fifo" || { echo "FAIL fifo: not listed as the file is: $(head -3 "$work/fifo")" && failed=1; }

    list tall "$work/tall.pod"
    ended tall 1 "kirna-pod: $work/tall.pod: not read whole: it stops after 1 item, at byte 108 of 262144: $budget"
    [ "$(cat "$work/tall")" = "0 bitmap 1x7000000 8-bit" ] ||
      { echo "FAIL tall: listed '$(cat "$work/tall")'" && failed=1; }

    list nested "$work/nested.pod"
    item=$(sed -n 's/^1 file \([0-9]*\) bytes "crafted.pod"$/\1/p' "$work/nested")
    stop="not read whole: it stops after 1 item, at byte 105 of $item"
    ended nested 1 "kirna-pod: $work/nested.pod: item 1 \"crafted.pod\": $stop: $budget"
    grep -A1 -x "1 file $item bytes \"crafted.pod\"" "$work/nested" | tail -1 | grep -qx '    0 bitmap 1x1 8-bit' ||
      { echo "FAIL nested: the item's first picture is not listed under it" && failed=1; }
    listings=3
    ;;
  cut)
    # The items of DATA_POD (a pod of plain file chunks after its 76-byte
    # header): where each one's bytes begin, their count and its name.
    at() { od -An -tu1 -j "$1" -N 4 "$data_pod" | awk '{ print $1 + 256 * ($2 + 256 * ($3 + 256 * $4)) }'; }
    starts=() sizes=() names=() offset=76
    for _ in $(seq "$(at 44)"); do
      starts+=($((offset + 76))) sizes+=("$(at $((offset + 8)))")
      names+=("$(tail -c +$((offset + 13)) "$data_pod" | head -c 64 | tr -d '\0')")
      offset=$((offset + 76 + sizes[-1]))
    done
    # ran_out BYTES: the items the listing of DATA_POD cut to BYTES shows,
    # a blank, and what it says of where the data ends.
    ran_out() {
      local i held count=${#starts[@]}
      for i in "${!starts[@]}"; do
        if [ "$1" -eq $((starts[i] - 76)) ]; then
          if [ "$i" -eq 0 ]; then
            echo "0 the data ends after its header, which counts $count items"
          else
            echo "$i the data ends after item $((i - 1)) of the $count its header counts"
          fi
          return
        fi
        [ "$1" -lt $((starts[i] + sizes[i])) ] || continue
        held=$(($1 - starts[i]))
        echo "$((i + 1)) the data runs out in item $i \"${names[i]}\": ${sizes[i]} bytes listed, $((held > 0 ? held : 0)) in the file"
        return
      done
    }
    # ran_out_said NAME SAID: the listing NAME ended with status 1, its last
    # line on standard error SAID.
    ran_out_said() {
      local status got
      status=$(cat "$work/$1.status") got=$(tail -n 1 "$work/$1.err")
      if [ "$status" != 1 ] || [ "$got" != "$2" ]; then
        echo "FAIL $1: status $status (not 1), said last '$got', not '$2'"
        failed=1
      fi
    }
    length=$(stat -c %s "$data_pod") && half=$((length / 2)) || exit 1
    between=$((starts[1] - 76))
    for cut in $((length - 100)) "$half" 100 76 "$between"; do
      head -c "$cut" "$data_pod" >"$work/cut_$cut.pod" || exit 1
      list "cut_$cut" "$work/cut_$cut.pod"
      said=$(ran_out "$cut")
      ran_out_said "cut_$cut" "kirna-pod: $work/cut_$cut.pod: ${said#* }"
      [ "$(grep -c '^[0-9]' "$work/cut_$cut")" = "${said%% *}" ] ||
        { echo "FAIL cut_$cut: not ${said%% *} items listed: $(grep '^[0-9]' "$work/cut_$cut" | tr '\n' ,)" && failed=1; }
    done
    head -c 50 "$data_pod" >"$work/cut_50.pod" || exit 1
    list cut_50 "$work/cut_50.pod"
    ended cut_50 1 "kirna-pod: $work/cut_50.pod: the data runs out in its header: 76 bytes listed, 50 in the file"
    [ ! -s "$work/cut_50" ] || { echo "FAIL cut_50: listed '$(cat "$work/cut_50")'" && failed=1; }
    "$kirna_pod" "$work/one.pod" -f "cut.pod=$work/cut_$half.pod" && "$kirna_pod" "$work/two.pod" -f "one.pod=$work/one.pod" &&
      "$kirna_pod" "$work/between.pod" -f "between.pod=$work/cut_$between.pod" || exit 1
    said=$(ran_out "$half")
    list one "$work/one.pod"
    ran_out_said one "kirna-pod: $work/one.pod: item 0 \"cut.pod\": ${said#* }"
    list two "$work/two.pod"
    ran_out_said two "kirna-pod: $work/two.pod: item 0 \"one.pod\": item 0 \"cut.pod\": ${said#* }"
    said=$(ran_out "$between")
    list between "$work/between.pod"
    ran_out_said between "kirna-pod: $work/between.pod: item 0 \"between.pod\": ${said#* }"
    # A byte after the last item reads as the start of a chunk's tag.
    { cat "$data_pod" && printf '\0'; } >"$work/stray.pod" || exit 1
    list stray "$work/stray.pod"
    ran_out_said stray "kirna-pod: $work/stray.pod: the data runs out in the tag of a chunk after item $((${#starts[@]} - 1)): 1 of its 4 bytes in the file"
    cmp -s "$work/stray" <("$kirna_pod" -t "$data_pod" 2>/dev/null) ||
      { echo "FAIL stray: not listed as DATA_POD is" && failed=1; }
    listings=10
    ;;
esac
[ "$failed" = 0 ] && echo "$listings listings"
exit "$failed"
