#!/usr/bin/env bash
# run.sh FUZZER SEEDS WORK SECONDS [LIBFUZZER OPTION...]: runs FUZZER for
# SECONDS (1 to 999999999) from the seed corpus SEEDS, keeping what it finds
# in the folder WORK (crash, leak and timeout inputs land there too). Fails
# when the fuzzer finds anything. The script removes nothing: WORK must not
# exist yet (it is made) or be an empty folder, and it may not lie inside
# SEEDS nor SEEDS inside it. A FUZZER that is no program, SEEDS that is no
# folder, or a WORK or SECONDS outside those rules gets the usage, the reason
# and status 2, and nothing is made or changed.
#
# While the fuzzer runs, a line every 30 seconds gives its executions,
# corpus and coverage as libFuzzer last counted them, and how many inputs
# found new coverage since the line before; at the end, libFuzzer's closing
# "#N DONE" line and its figures. KIRNA_FUZZ_PROGRESS=SECONDS sets another
# interval (the tests make it short).
usage() {
  cat >&2 <<'USAGE'
usage: fuzz/run.sh FUZZER SEEDS WORK SECONDS [LIBFUZZER OPTION...]
  runs FUZZER for SECONDS (1 to 999999999) from the seed corpus SEEDS; WORK,
  a new or empty folder outside SEEDS, then holds the new corpus, the log and
  any input that failed
  e.g. fuzz/run.sh build/fuzz/fuzz/fuzz_pod build/fuzz/fuzz/corpus/pod /tmp/pod-run 600
USAGE
  [ -z "${1:-}" ] || echo "fuzz/run.sh: $1" >&2
  exit 2
}
[ "${1:-}" = -h ] || [ "${1:-}" = --help ] && usage
[ $# -ge 4 ] || usage
fuzzer="$1" seeds="$2" work="$3" seconds="$4"
shift 4
[[ "$seconds" =~ ^[1-9][0-9]{0,8}$ ]] || usage "SECONDS is a whole number from 1 to 999999999, not $seconds"
command -v -- "$fuzzer" >/dev/null || usage "no fuzzer program at $fuzzer"
[ -d "$seeds" ] || usage "no seed folder at $seeds"
every="${KIRNA_FUZZ_PROGRESS:-30}"
[[ "$every" =~ ^[1-9][0-9]*$ ]] || usage "KIRNA_FUZZ_PROGRESS is a number of seconds, not $every"
if { [ -e "$work" ] || [ -L "$work" ]; } && ! { [ -d "$work" ] && [ -z "$(ls -A -- "$work")" ]; }; then
  usage "$work is there and is no empty folder; give a new or empty one (nothing is removed)"
fi
# Canonical paths (links resolved; for a WORK not made yet, as far as it
# exists) to tell whether one folder lies inside the other.
seeds_at="$(realpath -e -- "$seeds")/" || usage "cannot resolve $seeds"
work_at="$(realpath -m -- "$work")/" || usage "cannot resolve $work"
case "$work_at" in "$seeds_at"*) usage "WORK $work lies inside SEEDS $seeds" ;; esac
case "$seeds_at" in "$work_at"*) usage "SEEDS $seeds lies inside WORK $work" ;; esac
mkdir -p -- "$work" && mkdir -- "$work/corpus" || exit 1
log="$work/log.txt"
# Leaks count as findings here, whatever the calling test run sets.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; exit 130' INT TERM

# One line from libFuzzer's status lines so far ("#RUNS<tab>KIND cov: N ...
# corp: N/SIZE ... exec/s: N ..."): the last one's figures, and the inputs
# that found new coverage ("NEW") since the line before (news: the count
# then).
news=0
progress() {
  local out
  out="$(awk -v before="$news" -v t="$((SECONDS - started))" -v total="$seconds" '
    /^#[0-9]+[ \t]/ { last = $0; if ($2 == "NEW") new++ }
    END {
      printf "%d\t", new
      if (last == "") { printf "fuzz/run.sh: %d s of %d: loading the seed corpus\n", t, total; exit }
      n = split(last, f, /[ \t]+/)
      for (i = 2; i < n; i++) {
        if (f[i] == "cov:") cov = f[i + 1]
        if (f[i] == "corp:") corp = f[i + 1]
        if (f[i] == "exec/s:") rate = f[i + 1]
      }
      split(corp, c, "/")
      printf "fuzz/run.sh: %d s of %d: %s executions (%s a second), corpus %s inputs (%s), coverage %s, %d new since the line before\n",
        t, total, substr(f[1], 2), rate, c[1], c[2], cov, new - before
    }' "$log")"
  news="${out%%$'\t'*}"
  echo "${out#*$'\t'}"
}
started=$SECONDS
next=$((SECONDS + every))
# jobs -r lists the fuzzer while it runs (it is the only job).
while sleep 1 && [ -n "$(jobs -rp)" ]; do
  if [ "$SECONDS" -ge "$next" ]; then
    progress
    next=$((SECONDS + every))
  fi
done
wait "$pid"
status=$?
trap - INT TERM
grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)' "$log"
if [ "$status" -ne 0 ]; then
  grep -A40 -E 'ERROR|runtime error|SUMMARY' "$log" | head -80
  echo "the fuzzer found a fault (status $status); input and log in $work"
  exit 1
fi
