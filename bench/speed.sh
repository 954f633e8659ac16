#!/usr/bin/env bash
# The script language's speed figures, each printed beside its baseline from
# bench/baseline.txt, so that a change that slows the player shows in review:
#   ratio_bNN   time of kirna-lang over stock Lua 5.2 (lua5.2) on each of the
#               twelve programs of bench/lua at its speed-run REP (the table
#               in bench/lua/README.md): the median of RUNS paired runs, each
#               pair timed as user + system seconds, the two run in turn;
#   ratio_geomean  their geometric mean;
#   host_per_instruction  host instructions per script instruction fetched on
#               b01 at REP 1: callgrind's count for the whole process less its
#               count for a program of one statement (the start-up and the
#               prelude), over kirna-lang --count's instructions less that
#               program's (needs valgrind);
#   strings_core  the share of one core of bench_runner's "strings+gc" cart at
#               30 frames per second (percent).
# Lower is better for every figure. A figure more than 10% above its baseline
# is marked "slower". Each figure is printed as soon as it is measured, then
# the table of all of them.
#   bench/speed.sh [BUILD_DIR [RUNS]]      (default build/release, 5)
#   bench/speed.sh --write [BUILD_DIR [RUNS]]   also writes the figures as the new baseline
# BUILD_DIR is a Release build with tools and benchmarks (-DKIRNA_TESTS=OFF will do).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  cat >&2 <<'USAGE'
usage: bench/speed.sh [--write] [BUILD_DIR [RUNS]]
  the script language's speed beside bench/baseline.txt; BUILD_DIR (default
  build/release) needs the benches and kirna-lang targets built, RUNS (default
  5) paired runs a program; --write makes the figures the new baseline
USAGE
  exit 2
}
case "${1:-}" in -h | --help) usage ;; esac
. "$here/bench/baseline.sh"
write=0
if [ "${1:-}" = "--write" ]; then
  write=1
  shift
fi
[ $# -le 2 ] || usage
build="${1:-$here/build/release}"
[ -d "$build" ] || { echo "no build folder $build: build it first (the benches and kirna-lang targets)"; exit 1; }
build="$(cd "$build" && pwd)"
runs="${2:-5}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
kirna_lang="$build/tools/kirna-lang"
runner="$build/bench/bench_runner"
baseline="$here/bench/baseline.txt"
for tool in "$kirna_lang" "$runner"; do
  [ -x "$tool" ] || { echo "missing $tool: build $build first"; exit 1; }
done
command -v lua5.2 >/dev/null || { echo "lua5.2 is needed for the time ratios"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Speed-run REP of each program.
declare -A rep=([b01_arith]=125 [b02_fib]=220 [b03_sieve]=500 [b04_hash]=250 [b05_closure]=500 [b06_meta]=90
  [b07_string]=200 [b08_coro]=3300 [b09_sort]=32 [b10_queens]=170 [b11_mandel]=170 [b12_vararg]=600)

# User + system seconds of one run of a command, its output dropped.
cpu_seconds() {
  local TIMEFORMAT='%U %S' t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk '{ printf "%.4f\n", $1 + $2 }' <<<"$t"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A now
cp "$here/bench/lua/shim.lua" "$work/"
for name in $(printf '%s\n' "${!rep[@]}" | sort); do
  sed "s/^local REP = 1\$/local REP = ${rep[$name]}/" "$here/bench/lua/$name.lua" >"$work/$name.lua"
  grep -q "^local REP = ${rep[$name]}\$" "$work/$name.lua" || { echo "$name: no REP line"; exit 1; }
  ratios=()
  for _ in $(seq "$runs"); do
    a=$(cd "$work" && cpu_seconds "$kirna_lang" "$name.lua")
    b=$(cd "$work" && cpu_seconds lua5.2 -e 'dofile("shim.lua")' "$name.lua")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", (b > 0) ? a / b : 0 }')")
  done
  now[ratio_${name%%_*}]=$(printf '%s\n' "${ratios[@]}" | median)
  echo "$name: kirna-lang over lua5.2 ${now[ratio_${name%%_*}]} (median of $runs)"
done
now[ratio_geomean]=$(for n in "${!now[@]}"; do echo "${now[$n]}"; done |
  awk '{ s += log($1); n++ } END { printf "%.4f\n", exp(s / n) }')

if command -v valgrind >/dev/null; then
  echo "local x = 1" >"$work/empty.lua"
  fetched() { "$kirna_lang" --count "$1" 2>&1 >/dev/null | sed -n 's/.*instructions \([0-9]*\).*/\1/p'; }
  refs() {
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$kirna_lang" "$1" 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
  }
  b01="$here/bench/lua/b01_arith.lua"
  now[host_per_instruction]=$(awk -v r="$(refs "$b01")" -v r0="$(refs "$work/empty.lua")" \
    -v f="$(fetched "$b01")" -v f0="$(fetched "$work/empty.lua")" 'BEGIN { printf "%.2f\n", (r - r0) / (f - f0) }')
  echo "host instructions per script instruction: ${now[host_per_instruction]}"
fi

# The runner's console finds its application-data folder through HOME: a
# home of the run's own keeps the user's untouched.
now[strings_core]=$(HOME="$work" "$runner" 10 strings+gc | awk '$1 == "strings+gc" && $2 == 30 { sub("%", "", $4); print $4 }')
echo "strings+gc cart: ${now[strings_core]}% of a core"
echo

keys=$(printf '%s\n' "${!now[@]}" | sort)
# shellcheck disable=SC2086
print_figures "$baseline" $keys
if [ "$write" = 1 ]; then
  # shellcheck disable=SC2086
  write_baseline "$baseline" "# Speed figures of the script language (bench/speed.sh); lower is better." $keys
fi
