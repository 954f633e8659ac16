#!/usr/bin/env bash
# run.sh FUZZER SEEDS WORK SECONDS [LIBFUZZER OPTION...]: runs FUZZER for
# SECONDS from the seed corpus SEEDS, keeping what it finds in the folder
# WORK (emptied first; crash, leak and timeout inputs land there too). Fails
# when the fuzzer finds anything. WORK must be a new or empty folder or one an
# earlier run made (it holds corpus/): a folder of other files is refused, as
# emptying it would lose them.
usage() {
  cat >&2 <<'USAGE'
usage: fuzz/run.sh FUZZER SEEDS WORK SECONDS [LIBFUZZER OPTION...]
  runs FUZZER for SECONDS from the seed corpus SEEDS; WORK is emptied first
  and then holds the new corpus, the log and any input that failed
  e.g. fuzz/run.sh build/fuzz/fuzz/fuzz_pod build/fuzz/fuzz/corpus/pod /tmp/pod-run 600
USAGE
  exit 2
}
[ "${1:-}" = -h ] || [ "${1:-}" = --help ] && usage
[ $# -ge 4 ] || usage
fuzzer="$1" seeds="$2" work="$3" seconds="$4"
shift 4
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
if [ -e "$work" ] && ! { [ -d "$work" ] && { [ -z "$(ls -A "$work")" ] || [ -d "$work/corpus" ]; }; }; then
  echo "fuzz/run.sh: $work is no folder an earlier run made; give a new or empty folder" >&2
  exit 2
fi
rm -rf "$work" && mkdir -p "$work/corpus" || exit 1
# Leaks count as findings here, whatever the calling test run sets.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds" >"$work/log.txt" 2>&1
status=$?
grep -E '^#[0-9]+ +DONE|^stat::(number_of_executed_units|average_exec_per_sec)' "$work/log.txt"
if [ "$status" -ne 0 ]; then
  grep -A40 -E 'ERROR|runtime error|SUMMARY' "$work/log.txt" | head -80
  echo "the fuzzer found a fault (status $status); input and log in $work"
  exit 1
fi
