#!/usr/bin/env bash
# scripts.sh SOURCE_DIR WORK: runs each script a person starts by hand with
# a command it cannot carry out (no arguments where some are needed, --help,
# too few, a program or folder that is not there) in an empty folder of its
# own below WORK, and fails unless the script answers with its usage on
# standard error, without a shell's error prefix, ends with status 2 and
# leaves its folder empty. The fuzz runner also refuses a WORK folder it
# would have to empty or that is tangled with its seeds, and a run without
# an end, and changes nothing then; ./test makes its temporary folder anew
# and never touches what a link in its place points at, and refuses an
# argument ctest would not take before it builds anything. The set-up's test
# writes nothing without a temporary folder, and the ARM builds' root is not
# made below a blank.
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: scripts.sh SOURCE_DIR WORK" >&2
  exit 2
fi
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
tools/make_sized_programs.py|--help
tools/make_sized_programs.py|
tools/make_sized_programs.py|a b
tools/build_deliverable.sh|
tools/build_deliverable.sh|--help
tools/cross_sysroot.sh|
tools/cross_sysroot.sh|--help
tools/check_format.sh|
tools/check_format.sh|--help
tools/check_format.sh|--bogus
tools/check_format.sh|no/such/folder
tools/make_cart.sh|
tools/make_cart.sh|--help
bench/speed.sh|--help
bench/player_cpu.sh|--help
bench/cross_players.sh|--help
CASES

# The fuzz runner removes nothing. Each case makes its files in a folder of
# its own (a shell command run there), runs fuzz/run.sh there with the
# arguments (split at blanks) and wants that status; with status 2, its usage
# first and every file, folder and link of the case as it was (names, modes,
# link targets, contents); with status 0, the run's corpus/ and log in WORK.
# The fuzzer is /bin/true, or "fz", a program the case makes.
snapshot() {
  (cd "$1" && find . -printf '%p %M %l\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum)
}
# what it refuses | set-up | arguments | status
while IFS='|' read -r what setup args want; do
  n=$((n + 1))
  dir="$work/$n"
  mkdir "$dir"
  (cd "$dir" && eval "$setup") || { echo "fuzz/run.sh, $what: set-up failed"; failed=1; continue; }
  before="$(snapshot "$dir")"
  # shellcheck disable=SC2086
  said="$(cd "$dir" && timeout 60 "$src/fuzz/run.sh" $args 2>&1 >/dev/null </dev/null)"
  status=$?
  problem=
  [ "$status" -eq "$want" ] || problem="status $status, not $want"
  if [ "$want" -eq 2 ]; then
    head -1 <<<"$said" | grep -q '^usage: ' || problem="${problem:+$problem; }no usage line first"
    after="$(snapshot "$dir")"
    [ "$after" = "$before" ] ||
      problem="${problem:+$problem; }files changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
  else
    work_dir="$(awk '{ print $3 }' <<<"$args")"
    [ -d "$dir/$work_dir/corpus" ] && [ -f "$dir/$work_dir/log.txt" ] ||
      problem="${problem:+$problem; }no corpus/ and log.txt in $work_dir"
  fi
  if [ -n "$problem" ]; then
    printf 'fuzz/run.sh, %s (%s): %s; it said:\n%s\n' "$what" "$args" "$problem" "$said"
    failed=1
  fi
done <<'CASES'
a folder of someone else's files|mkdir -p theirs seeds && echo keep >theirs/file.txt|/bin/true seeds theirs 1|2
an earlier run's folder given its corpus as seeds|mkdir -p prev/corpus && touch prev/corpus/input1 prev/corpus/input2 prev/log.txt|/bin/true prev/corpus prev 1|2
a folder holding corpus/ and other files|mkdir -p proj/corpus seeds && touch proj/fuzz_pod proj/notes.txt|/bin/true seeds proj 1|2
a link to a folder holding corpus/|mkdir -p real/corpus seeds && touch real/mine.txt && ln -s real lnk|/bin/true seeds lnk/ 1|2
the fuzzers' own build folder, as the README lays it out|mkdir -p b/fuzz/corpus/pod && touch b/fuzz/corpus/pod/seed && printf '#!/bin/sh\n' >b/fuzz/fz && chmod +x b/fuzz/fz|b/fuzz/fz b/fuzz/corpus/pod b/fuzz 1|2
a file|mkdir seeds && echo keep >file.txt|/bin/true seeds file.txt 1|2
a link to nowhere|mkdir seeds && ln -s nowhere lnk|/bin/true seeds lnk 1|2
the seed folder itself|mkdir seeds|/bin/true seeds seeds/. 1|2
a folder inside the seeds|mkdir seeds|/bin/true seeds seeds/run 1|2
a folder inside the seeds through a link|mkdir seeds && ln -s seeds s2|/bin/true seeds s2/run 1|2
no time (libFuzzer runs on without end)|mkdir seeds|/bin/true seeds run 0|2
more time than it takes|mkdir seeds|/bin/true seeds run 9999999999|2
nothing: an empty folder is taken|mkdir seeds empty|/bin/true seeds empty 1|0
nothing: a new folder is made|mkdir seeds|/bin/true seeds new/run 1|0
CASES

# ./test starts its run with build/test/tmp a real, empty folder. A copy of
# it runs in a tree of its own, with a set-up that does nothing and a cmake
# that fails, so that it stops right after making that folder. Whatever was
# at build/test/tmp goes, but never what a link there points at ("theirs",
# outside the build folder, keeps its files and its mode).
fake="$work/fake_tree"
mkdir -p "$fake/tools" "$fake/bin"
cp "$src/test" "$fake/test"
echo 'kirna_setup() { :; }' >"$fake/tools/setup.sh"
printf '#!/bin/sh\nexit 3\n' >"$fake/bin/cmake"
chmod +x "$fake/bin/cmake"
# what was at build/test/tmp | set-up in the fake tree
while IFS='|' read -r what setup; do
  n=$((n + 1))
  rm -rf "$fake/build" "$fake/theirs"
  mkdir -p "$fake/build/test" "$fake/theirs"
  echo keep >"$fake/theirs/file.txt"
  chmod 600 "$fake/theirs" "$fake/theirs/file.txt"
  (cd "$fake" && eval "$setup") || { echo "./test, $what: set-up failed"; failed=1; continue; }
  before="$(snapshot "$fake/theirs")"
  said="$(cd "$fake" && PATH="$fake/bin:$PATH" timeout 60 ./test 2>&1)"
  problem=
  tmp="$fake/build/test/tmp"
  { [ -d "$tmp" ] && [ ! -L "$tmp" ] && [ -z "$(ls -A "$tmp")" ]; } || problem="build/test/tmp is no empty folder"
  [ "$(snapshot "$fake/theirs")" = "$before" ] && [ "$(stat -c %a "$fake/theirs")" = 600 ] ||
    problem="${problem:+$problem; }what a link pointed at changed: $(stat -c %a "$fake/theirs") $(ls -A "$fake/theirs")"
  if [ -n "$problem" ]; then
    printf './test, %s: %s; it said:\n%s\n' "$what" "$problem" "$said"
    failed=1
  fi
done <<'CASES'
a link to a folder|ln -s ../../theirs build/test/tmp
a link to nowhere|ln -s ../../nowhere build/test/tmp
a file|echo left >build/test/tmp
a folder a test locked itself out of|mkdir -p build/test/tmp/locked && touch build/test/tmp/locked/f && chmod 0 build/test/tmp/locked
CASES

# ./test hands ctest only the options it lists, each with its value: ctest
# ignores what it does not know and would run every test. A copy of it runs
# in a tree of its own whose set-up, cmake and ctest only note that they ran
# (ctest its arguments, one a line). A refused command line gets the usage
# and status 2 before the set-up or any build, and leaves no build folder.
fake="$work/fake_args"
mkdir -p "$fake/tools" "$fake/bin"
cp "$src/test" "$fake/test"
ran="$work/fake_args_ran.txt"
echo "kirna_setup() { echo set-up >>'$ran'; }" >"$fake/tools/setup.sh"
cat >"$fake/bin/cmake" <<FAKE
#!/bin/sh
echo cmake >>'$ran'
# The ThreadSanitizer build's sound tests, which ./test then runs.
if [ "\$1" = --build ] && [ "\$4" = test_sound ]; then
  mkdir -p "\$2/tests/sound" && printf '#!/bin/sh\n' >"\$2/tests/sound/test_sound" && chmod +x "\$2/tests/sound/test_sound"
fi
exit 0
FAKE
printf '#!/bin/sh\necho ctest >>"%s"\nprintf "%%s\\n" "$@" >>"%s"\n' "$ran" "$ran" >"$fake/bin/ctest"
chmod +x "$fake/bin/cmake" "$fake/bin/ctest"
# arguments (split at blanks) | status
while IFS='|' read -r args want; do
  n=$((n + 1))
  rm -rf "$fake/build" "$ran"
  # shellcheck disable=SC2086
  said="$(cd "$fake" && PATH="$fake/bin:$PATH" KIRNA_JOBS=1 KIRNA_CROSS=0 timeout 60 ./test $args 2>&1 >/dev/null)"
  status=$?
  problem=
  [ "$status" -eq "$want" ] || problem="status $status, not $want"
  if [ "$want" -eq 2 ]; then
    head -1 <<<"$said" | grep -q '^usage: ' || problem="${problem:+$problem; }no usage line first"
    [ ! -e "$ran" ] || problem="${problem:+$problem; }it went on: $(head -1 "$ran")"
    [ ! -e "$fake/build" ] || problem="${problem:+$problem; }it made build/"
  else
    # ctest gets ./test's own options, then these, unchanged.
    got="$(sed -n '/^ctest$/,$p' "$ran" 2>/dev/null | tail -n +5 | tr '\n' ' ')"
    expected=
    for a in $args; do expected+="$a "; done
    [ "$got" = "$expected" ] || problem="${problem:+$problem; }ctest got [$got]"
  fi
  if [ -n "$problem" ]; then
    printf './test %s: %s; it said:\n%s\n' "$args" "$problem" "$said"
    failed=1
  fi
done <<'CASES'
|0
-R e2e_|0
-R ^Reboot -E Slow -j 2 --output-on-failure -V|0
--repeat until-fail:3 --timeout 60 --stop-on-failure -LE slow -L fast -I 1,9 -N|0
--frobnicate|2
-R|2
-R e2e_ -E|2
-j many|2
e2e_|2
-Re2e_|2
--tests-regex=e2e_|2
--help|2
CASES

# The set-up's own test, given no temporary folder it can use, says so and
# writes nothing (an empty folder name once put its fakes in /bin). As root
# it runs as nobody, so that a fault could not reach /bin; the script comes
# on standard input, which nobody may not be able to read where it lies.
n=$((n + 1))
as_nobody=()
[ "$(id -u)" -ne 0 ] || as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
said="$(cd / && TMPDIR="$work/no-such-folder" "${as_nobody[@]}" bash -s -- "$src" \
  <"$src/tests/tree/setup_test.sh" 2>&1)"
status=$?
if [ "$status" -ne 1 ] || [ "$said" != "setup_test.sh: no temporary folder (TMPDIR=$work/no-such-folder)" ]; then
  printf 'tests/tree/setup_test.sh without a temporary folder: status %s; it said:\n%s\n' "$status" "$said"
  failed=1
fi

# The ARM builds cannot take a blank in their paths: the root's maker says
# so at once, before it fetches or makes anything.
n=$((n + 1))
blank="$work/cross with a blank"
said="$(timeout 60 "$src/tools/cross_sysroot.sh" armhf "$blank/armhf" 2>&1 </dev/null)"
status=$?
if [ "$status" -ne 1 ] || ! grep -q 'cannot work below a path that holds a blank' <<<"$said" || [ -e "$blank" ]; then
  printf 'tools/cross_sysroot.sh below a blank: status %s%s; it said:\n%s\n' "$status" \
    "$([ ! -e "$blank" ] || echo ", and made $blank")" "$said"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
