#!/usr/bin/env bash
# scripts.sh SOURCE_DIR WORK: runs each script a person starts by hand with
# a command it cannot carry out (no arguments where some are needed, --help,
# too few, a program or folder that is not there) in an empty folder of its
# own below WORK, and fails unless the script answers with its usage on
# standard error, without a shell's error prefix, ends with status 2 and
# leaves its folder empty. The fuzz runner also refuses a WORK folder that
# holds files no earlier run of it made, and keeps them.
src="$1" work="$2"
rm -rf "$work" && mkdir -p "$work" || exit 1
failed=0
n=0
# script | arguments (split at blanks)
while IFS='|' read -r script args; do
  n=$((n + 1))
  dir="$work/$n"
  mkdir "$dir"
  # shellcheck disable=SC2086
  said="$(cd "$dir" && timeout 60 "$src/$script" $args 2>&1 >/dev/null </dev/null)"
  status=$?
  problem=
  [ "$status" -eq 2 ] || problem="status $status, not 2"
  head -1 <<<"$said" | grep -q '^usage: ' || problem="${problem:+$problem; }no usage line first"
  grep -Eq 'line [0-9]+:|Traceback' <<<"$said" && problem="${problem:+$problem; }a shell or Python error"
  [ -z "$(ls -A "$dir")" ] || problem="${problem:+$problem; }left $(ls -A "$dir" | tr '\n' ' ')"
  if [ -n "$problem" ]; then
    printf '%s %s: %s; it said:\n%s\n' "$script" "$args" "$problem" "$said"
    failed=1
  fi
done <<'CASES'
fuzz/run.sh|
fuzz/run.sh|--help
fuzz/run.sh|fuzzer seeds
fuzz/run.sh|no/such/fuzzer . work 5
fuzz/run.sh|/bin/true no/such/seeds work 5
tools/make_xm.py|--help
tools/make_xm.py|
tools/make_xm.py|a.xm b.xm
tools/build_deliverable.sh|
tools/build_deliverable.sh|--help
tools/cross_sysroot.sh|
tools/cross_sysroot.sh|--help
tools/check_format.sh|
tools/check_format.sh|--help
tools/make_cart.sh|
tools/make_cart.sh|--help
bench/speed.sh|--help
bench/player_cpu.sh|--help
bench/cross_players.sh|--help
CASES

# A WORK folder that holds a file of someone else's is not emptied.
n=$((n + 1))
mkdir -p "$work/$n/theirs" "$work/$n/seeds"
echo keep >"$work/$n/theirs/file.txt"
said="$(cd "$work/$n" && "$src/fuzz/run.sh" /bin/true seeds theirs 1 2>&1 >/dev/null)"
status=$?
if [ "$status" -ne 2 ] || [ "$(cat "$work/$n/theirs/file.txt" 2>/dev/null)" != keep ] ||
  [ "$(ls -A "$work/$n/theirs")" != file.txt ]; then
  printf 'fuzz/run.sh into a folder of files it did not make: status %s, folder now: %s; it said:\n%s\n' \
    "$status" "$(ls -A "$work/$n/theirs" | tr '\n' ' ')" "$said"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
