#!/usr/bin/env bash
# fuzz_run_test.sh SOURCE_DIR WORK: runs fuzz/run.sh, with a progress line
# every second (KIRNA_FUZZ_PROGRESS=1), on a fake fuzzer that prints
# libFuzzer's lines as libFuzzer writes them (a tab after the count) and then
# runs until told to end. A progress line with the last figures must come
# while it runs, and at the end the fuzzer's "#N DONE" line and status 0.
# Every wait has a deadline, generous for a busy machine; everything is
# written below WORK.
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: fuzz_run_test.sh SOURCE_DIR WORK" >&2
  exit 2
fi
src="$1" work="$2"
rm -rf "$work" && mkdir -p "$work/seeds" || exit 1
fake="$work/fake_fuzzer"
cat >"$fake" <<'EOF'
#!/usr/bin/env bash
printf 'INFO: Seed: 1\n'
printf '#2\tINITED cov: 10 ft: 10 corp: 1/4b exec/s: 0 rss: 30Mb\n'
printf '#3\tNEW    cov: 11 ft: 12 corp: 2/8b lim: 4 exec/s: 0 rss: 30Mb L: 4/4 MS: 1 ChangeBit-\n'
printf '\tNEW_FUNC[1/1]: 0x1 in f() f.cpp:1\n'
printf '#5\tNEW    cov: 12 ft: 13 corp: 3/12b lim: 4 exec/s: 0 rss: 30Mb L: 4/4 MS: 1 ChangeBit-\n'
printf '#8\tpulse  cov: 12 ft: 13 corp: 3/12b lim: 4 exec/s: 4 rss: 30Mb\n'
# Until the test has seen a progress line, or has ended: no clock of its own,
# however long a busy machine holds the test.
while [ ! -e "$FAKE_GO" ] && kill -0 "$FAKE_TEST" 2>/dev/null; do sleep 0.1; done
printf '#90\tDONE   cov: 12 ft: 13 corp: 3/12b lim: 4 exec/s: 30 rss: 30Mb\n'
printf 'Done 90 runs in 3 second(s)\nstat::number_of_executed_units: 90\nstat::average_exec_per_sec:     30\n'
EOF
chmod +x "$fake"
export FAKE_GO="$work/go" FAKE_TEST=$$
exec 3< <(cd "$work" && KIRNA_FUZZ_PROGRESS=1 "$src/fuzz/run.sh" "$fake" seeds run 60 2>&1
  echo "exit status $?")
runner=$!
said=""
# expect WHAT PATTERN SECONDS: reads the runner's lines until one matches
# PATTERN (an extended regular expression), for at most SECONDS.
expect() {
  local deadline=$((SECONDS + $3)) line
  while [ "$SECONDS" -lt "$deadline" ] && IFS= read -r -t "$((deadline - SECONDS))" line <&3; do
    said+="$line"$'\n'
    [[ "$line" =~ $2 ]] && return 0
  done
  echo "FAIL: no $1 (within $3 s); fuzz/run.sh said:"
  printf '%s' "$said" | sed 's/^/    | /'
  : >"$FAKE_GO"
  wait "$runner"
  exit 1
}
expect "progress line while the fuzzer runs" \
  '^fuzz/run\.sh: [0-9]+ s of 60: 8 executions \(4 a second\), corpus 3 inputs \(12b\), coverage 12, 2 new since the line before$' 120
: >"$FAKE_GO"
expect "#N DONE line" $'^#90\tDONE ' 120
expect "status 0" '^exit status 0$' 120
wait "$runner"
echo "ok: a progress line while the fuzzer ran, then its DONE line"
