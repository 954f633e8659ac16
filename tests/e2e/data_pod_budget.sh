#!/usr/bin/env bash
# data_pod_budget.sh KIRNA WORK PART: a copy of the player beside a crafted
# data.pod (tests/e2e/crafted_pod.sh, from the data.pod beside KIRNA) ends
# with status 1 and its message, having held no more memory than the file's
# one budget (255 times its bytes) allows: its peak resident size is at most
# that of a run of a cart with the real data.pod, plus 128 MiB. PART is one of
#   own      twelve pictures of data.pod itself, each within the budget, share
#            it: the second is refused, and data.pod holds no boot cart;
#   nested   the graphics pod, packed in data.pod's item 1, shares data.pod's
#            budget: it is read only as far as its first picture, so it is
#            not read whole and data.pod cannot be loaded;
#   export   the exporter's runtimes pod, packed in item 7, shares what
#            start-up left of the budget: none of its pictures is read, and
#            the export finds no runtimes.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: data_pod_budget.sh KIRNA WORK PART" >&2
  exit 2
fi
kirna=$1 work=$2 part=$3
crafted="$(dirname "$0")/crafted_pod.sh"
data_pod="$(dirname "$kirna")/data.pod"
rm -rf -- "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd -P) || exit 1
fail() {
  echo "FAIL: $*"
  exit 1
}
cat >"$work/ends.kn" <<'EOF'
kirna cartridge // www.kirna.example
version 35
__lua__
printh("ran")
EOF
# player NAME [OPTION...]: runs the copy of the player in WORK/NAME with a
# home of its own; its status in $status, its output in WORK/NAME.out and
# its peak resident size in kB in $kb.
player() {
  local name=$1
  shift
  (cd "$work" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0" \
    /usr/bin/time -f %M -o "$work/$name.peak" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    "$work/$name/kirna" -home "$work/$name.home" "$@") >"$work/$name.out" 2>&1
  status=$?
  kb=$(tail -1 "$work/$name.peak")
}
beside() { # NAME: a copy of the player in WORK/NAME
  mkdir -p "$work/$1" && cp "$kirna" "$work/$1/kirna" || fail "cannot copy the player"
}

beside real
cp "$data_pod" "$work/real/data.pod" || fail "no data.pod beside $kirna"
player real -x ends.kn
[ "$status" = 0 ] && grep -qx ran "$work/real.out" || fail "the real data.pod did not run a cart: $(tail -3 "$work/real.out")"
real_kb=$kb

beside "$part"
case "$part" in
  own) "$crafted" tall "$work/own/data.pod" ;;
  nested) "$crafted" nested "$work/nested/data.pod" "$data_pod" 1 ;;
  export) "$crafted" nested "$work/export/data.pod" "$data_pod" 7 ;;
  *) fail "no part $part" ;;
esac || fail "crafted_pod.sh $part"
if [ "$part" = export ]; then
  player export ends.kn -export "game.bin -i 1"
  said="no player runtimes in data.pod"
else
  player "$part" -x ends.kn
  said="couldn't load $work/$part/data.pod"
fi
echo "$part: peak $kb kB, $(wc -c <"$work/$part/data.pod") bytes of data.pod; a cart with the real one: $real_kb kB"
[ "$status" = 1 ] && grep -qxF "$said" "$work/$part.out" ||
  fail "status $status, not 1 with \"$said\": $(tail -3 "$work/$part.out")"
[ "$kb" -le $((real_kb + 131072)) ] || fail "peak $kb kB, more than $real_kb kB + 128 MiB"
exit 0
