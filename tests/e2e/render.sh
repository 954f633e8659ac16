#!/usr/bin/env bash
# render.sh RENDER CART WORK: runs the render tool on CART (render.kn) with
# each case's options, and fails unless it ends with the case's status and
# message; a refused render writes no file, a good one writes its WAV.
render="$1" cart="$2" work="$3"
rm -rf "$work" && mkdir -p "$work" || exit 1
failed=0
n=0
# status | what the output must hold (an extended regular expression) | options
while IFS='|' read -r want pattern options; do
  n=$((n + 1))
  out="$work/$n.wav"
  # shellcheck disable=SC2086
  said="$("$render" "$cart" "$out" $options 2>&1)"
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
done <<'CASES'
0|: [0-9]+ samples .* of sfx 0$|-sfx 0 -seconds 1
0|: [0-9]+ samples .* of music from pattern 0$|-music 0 -seconds 1
1|^kirna-render: sfx 1 of .*render.kn has no notes$|-sfx 1
1|^kirna-render: .*render.kn has no music at pattern 1$|-music 1
1|^kirna-render: .*render.kn has no music at pattern 2$|-music 2
1|^kirna-render: sfx 64 is out of range \(0-63\)$|-sfx 64
1|^kirna-render: pattern 64 is out of range \(0-63\)$|-music 64
1|^kirna-render: pattern -1 is out of range \(0-63\)$|-music -1
1|^kirna-render: -sfx takes a number, not 'x'$|-sfx x
1|^kirna-render: -sfx takes a number, not '2nd'$|-sfx 2nd
1|^kirna-render: -seconds 0 is out of range \(1-600\)$|-seconds 0
2|^usage: kirna-render |-sfx 0 -music 0
2|^usage: kirna-render |-sfx
2|^usage: kirna-render |-loud 1
CASES
[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
