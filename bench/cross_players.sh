#!/usr/bin/env bash
# The ARM players under qemu-user against the native player: for each
# language benchmark program of bench/lua, run as plain source in exec mode
# with REP raised to a fifth of its speed-run value, the processor time (user
# plus system) each player spends, and its ratio to the native player's; then
# the median wall time of exec-mode start-up (a cart that ends at once) over
# RUNS runs. Exec mode paces the program's frames, so processor time, not
# wall time, measures the language's speed. qemu-user is not the hardware:
# the ratios are rough. Each program's line is printed as soon as every
# player has run it.
#   bench/cross_players.sh [RUNS]      (default 9)
# Needs build/release/kirna (./run) and the ARM builds
# (tools/build_deliverable.sh player_dyn|player_static|player_64).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  cat >&2 <<'USAGE'
usage: bench/cross_players.sh [RUNS]
  the ARM players' processor time under qemu-user against the native
  player's on the programs of bench/lua, then the median exec-mode start-up
  time over RUNS runs (default 9)
USAGE
  exit 2
}
[ $# -le 1 ] || usage
runs="${1:-9}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

players=(native)
declare -A run=([native]="$here/build/release/kirna")
for p in player_dyn player_static player_64; do
  if [ -x "$here/build/$p/kirna-emu" ]; then
    players+=("$p")
    run[$p]="$here/build/$p/kirna-emu"
  fi
done
[ -x "${run[native]}" ] || {
  echo "no native player at ${run[native]}: build it with ./run"
  exit 1
}

# cpu_seconds PLAYER FILE: the processor time of one exec-mode run.
cpu_seconds() {
  local TIMEFORMAT='%U %S' t
  rm -rf "$work/home"
  t=$({ time "${run[$1]}" -home "$work/home" -x "$2" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%.2f", $1 + $2 }' <<<"$t"
}

printf '%-14s' program "${players[@]}"
echo
for src in "$here"/bench/lua/b*.lua; do
  name="$(basename "$src" .lua)"
  rep="$(awk -F'|' -v n="$name" '$2 ~ "^ *" n " *$" { gsub(/ /, "", $5); print $5 }' "$here/bench/lua/README.md")"
  rep=$(((rep + 4) / 5))
  sed "s/^local REP = 1\$/local REP = $rep/" "$src" >"$work/$name.lua"
  cd "$work"
  printf '%-14s' "$name"
  base=
  for p in "${players[@]}"; do
    s="$(cpu_seconds "$p" "$name.lua")"
    if [ -z "$base" ]; then
      base="$s"
      printf '%-14s' "${s}s"
    else
      printf '%-14s' "$(awk -v a="$s" -v b="$base" 'BEGIN { printf "%.2fs x%.1f", a, (b > 0 ? a / b : 0) }')"
    fi
  done
  echo
done

printf '%-14s' "start-up"
printf 'printh("up")\n' >"$work/ends.lua"
for p in "${players[@]}"; do
  times=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/home"
    start=$(date +%s%N)
    "${run[$p]}" -home "$work/home" -x ends.lua >/dev/null 2>&1
    times+=($((($(date +%s%N) - start) / 1000000)))
  done
  printf '%-14s' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p") ms"
done
echo
