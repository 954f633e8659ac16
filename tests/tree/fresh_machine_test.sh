#!/usr/bin/env bash
# fresh_machine_test.sh SOURCE_DIR [SCRIPT]: drives tools/fresh_machine.sh
# (or SCRIPT, another version of it) through its mounts, its step wrapper and
# its clean-up, in its test mode: stand-in folders take the place of the
# host's /proc, /sys, /dev, /dev/pts and /dev/shm as the sources of its five
# bind mounts (KIRNA_FRESH_STANDIN), and its one step is a command of this
# test's (KIRNA_FRESH_STEP). The script is started through a symlink whose
# path holds a blank, from a checkout whose build folder is a symlink to
# another folder, as a checkout on a linked disk would be. Run by run:
#   - a run that passes, with progress lines at least every interval and the
#     step's lines as they come, not in a burst at the end;
#   - a second run while one is running is refused, and so is the script's
#     inner part called directly then, or called outside a namespace of
#     its own;
#   - a run killed (KILL, the script's own process only) in mid-step;
#   - a run stopped by TERM in mid-step ends within 5 s;
#   - the next run removes the root those two left and passes;
#   - a step whose command ends while a process it left behind holds its
#     output open ends with it, with the command's status;
#   - a root with something still mounted below it is not removed;
#   - a checkout whose path ends in a line break, and a build/fresh that is
#     a link, are refused before anything is touched.
# After every run every stand-in file is still there, nothing is mounted
# below the test's folder and no process of the run is left. Everything runs
# in a private mount namespace of the test's own, and nothing of the real
# /dev, /proc or /sys is bound or removed. Needs root and private mount
# namespaces: skipped (status 77) without them.
set -uo pipefail
src="${1:?usage: fresh_machine_test.sh SOURCE_DIR [SCRIPT]}"
script="${2:-$src/tools/fresh_machine.sh}"
if [ -z "${FRESH_TEST_IN_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root (private mount namespaces)"
    exit 77
  fi
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: no private mount namespace here"
    exit 77
  fi
  FRESH_TEST_IN_NAMESPACE=1 exec unshare --mount --propagation private -- bash "$0" "$src" "$script"
fi

tmp="$(mktemp -d)" && tmp="$(cd "$tmp" && pwd -P)" || exit 1
place="$tmp/the checkout"
mkdir -p "$place/kirna/tools" "$tmp/big disk/build" "$tmp/host"
ln -s "$place" "$tmp/a link"
ln -s "$tmp/big disk/build" "$place/kirna/build"
cp "$script" "$place/kirna/tools/fresh_machine.sh"
chmod +x "$place/kirna/tools/fresh_machine.sh"
run="$tmp/a link/kirna/tools/fresh_machine.sh"
root="$tmp/big disk/build/fresh/root"
host="$tmp/host"
for d in proc sys dev dev/pts dev/shm dev/sub; do
  mkdir -p "$host/$d"
  echo "stand-in for /$d" >"$host/$d/standin-file"
done
sums() { (cd "$host" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum); }
want="$(sums)"
export KIRNA_FRESH_STANDIN="$host" KIRNA_FRESH_BEAT=2

# The mount points at or below DIR in this namespace; the kernel writes a
# blank as \040 (and a tab, line break or backslash as \011, \012, \134).
mounts_below() {
  D="$1" awk '
    function plain(s,  out, i) {
      out = ""
      while ((i = index(s, "\\")) > 0) {
        out = out substr(s, 1, i - 1)
        out = out sprintf("%c", substr(s, i + 1, 1) * 64 + substr(s, i + 2, 1) * 8 + substr(s, i + 3, 1))
        s = substr(s, i + 4)
      }
      return out s
    }
    { p = plain($5) }
    p == ENVIRON["D"] || index(p, ENVIRON["D"] "/") == 1 { print p }' /proc/self/mountinfo | LC_ALL=C sort -r
}
# Processes whose working folder or root lies below the test's folder.
processes_below() {
  find /proc/[0-9]*/cwd /proc/[0-9]*/root -maxdepth 0 -lname "$tmp/*" -printf '%p -> %l\n' 2>/dev/null
}

# The runs not yet waited for: their process groups go at the end.
started=()
cleanup() {
  local pid mnt
  for pid in "${started[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  sleep 0.2
  while IFS= read -r mnt; do
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
  done < <(mounts_below "$tmp")
  if [ -z "$(mounts_below "$tmp")" ]; then
    rm -rf --one-file-system "$tmp"
  else
    echo "left $tmp: still mounted below it"
  fi
}
trap cleanup EXIT

failures=0
# begin NAME: a case begins; bad PROBLEM: it fell short.
begin() {
  [ -z "${FRESH_TEST_DEBUG:-}" ] || echo "$SECONDS s: $1"
  case="$1"
  before=$failures
}
bad() {
  echo "FAIL: $case: $*"
  failures=$((failures + 1))
}
# Whether process PID runs (a zombie does not).
alive() {
  local s
  s="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  s="${s##*) }"
  [ "${s%% *}" != Z ]
}

# start STEP: starts the script in a session of its own (so that it can be
# killed whole at the end), its output through a reader that writes each
# line with its arrival time (microseconds) to $out; sets pid.
stamp() {
  local line
  while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME//[!0-9]/}" "$line"; done
  [ -z "$line" ] || printf '%s %s\n' "${EPOCHREALTIME//[!0-9]/}" "$line"
}
n=0
start() {
  n=$((n + 1))
  out="$tmp/out.$n"
  rm -f "$tmp/fifo" && mkfifo "$tmp/fifo"
  KIRNA_FRESH_STEP="$1" setsid "$run" >"$tmp/fifo" 2>&1 &
  pid=$!
  started+=("$pid")
  stamp <"$tmp/fifo" >"$out" &
  reader=$!
}
# finish [SECONDS]: waits for the script to end (120 s at most) and for its
# output; sets status and took (seconds).
finish() {
  local limit="${1:-120}" t0=$SECONDS
  while alive "$pid" && [ $((SECONDS - t0)) -lt "$limit" ]; do sleep 0.1; done
  if alive "$pid"; then
    bad "still running after $limit s; killed"
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  status=$?
  took=$((SECONDS - t0))
  wait "$reader"
  local p keep=()
  for p in "${started[@]}"; do [ "$p" = "$pid" ] || keep+=("$p"); done
  started=("${keep[@]}")
}
# until_line TEXT: waits (120 s at most) for a line holding TEXT in $out.
until_line() {
  local t0=$SECONDS
  until grep -qF -- "$1" "$out"; do
    [ $((SECONDS - t0)) -lt 120 ] || { bad "no line '$1' within 120 s"; return 1; }
    sleep 0.1
  done
}
said() { cut -d' ' -f2- "$out"; }
verdict() { said | tail -n 1; }
# after: every stand-in file is there as it was; within 5 s nothing is
# mounted below the test's folder and no process of the run is left.
after() {
  local t0=$SECONDS
  [ "$(sums)" = "$want" ] ||
    bad "stand-in files lost or changed; left: $(cd "$host" && find . -type f | tr '\n' ' ')"
  while [ -n "$(mounts_below "$tmp")$(processes_below)" ] && [ $((SECONDS - t0)) -lt 5 ]; do sleep 0.1; done
  [ -z "$(mounts_below "$tmp")" ] || bad "still mounted: $(mounts_below "$tmp" | tr '\n' ' ')"
  [ -z "$(processes_below)" ] || bad "processes left: $(processes_below | tr '\n' ' ')"
  shown
}
# shown: the run's output, when the case fell short.
shown() {
  [ "$failures" -eq "$before" ] || { echo "--- what it said:" && said | sed 's/^/  /'; }
}

# Every stand-in bound in where the host's folder would be.
binds='for f in proc sys dev dev/pts dev/shm; do
  [ "$(cat "$1/$f/standin-file" 2>/dev/null)" = "stand-in for /$f" ] || { echo "$f is not bound in"; exit 1; }
done
echo "binds in place"'

begin "a run that passes"
start "$binds; sleep 6; printf 'a last line without its line end'"
finish
[ "$status" -eq 0 ] || bad "status $status, not 0"
verdict | grep -q '^fresh machine: PASS' || bad "verdict: $(verdict)"
[ ! -e "$root" ] || bad "the root was not removed"
said | grep -qx '   | a last line without its line end' || bad "the step's last line was not passed on"
# The step's first line came as it came, at least 4 s before the verdict,
# and from there no more than 3 s (the 2 s interval and 1 s to spare) went
# by without a line.
problems="$(awk -v first="   | binds in place" '
  { t = $1 / 1e6; line = substr($0, index($0, " ") + 1) }
  line == first { from = t; prev = t; next }
  from == "" { next }
  /still running/ { beats++ }
  t - prev > gap { gap = t - prev }
  { prev = t }
  /fresh machine: / { took = t - from }
  END {
    if (from == "") { print "no line \"binds in place\""; exit }
    if (took < 4)
      printf "the first line of the step came only %.1f s before the verdict (in a burst at the end)\n", took
    if (beats < 1) print "no progress line while the step ran silent for 6 s"
    if (gap > 3) printf "%.1f s without a line while the step ran\n", gap
  }' "$out")"
while IFS= read -r problem; do [ -z "$problem" ] || bad "$problem"; done <<<"$problems"
after

begin "a second run while one runs"
start "$binds; sleep 300"
first=$pid
until_line "binds in place"
first_out="$out"
first_reader=$reader
start true
finish 60
[ "$status" -eq 1 ] || bad "status $status, not 1"
verdict | grep -q 'another run' || bad "verdict: $(verdict)"
[ "$(sums)" = "$want" ] || bad "stand-in files lost or changed"
shown
# The inner part, called directly (in a namespace of its own, with a host
# namespace named), still finds the lock taken and leaves the root alone.
begin "the inner part called directly while a run runs"
out="$tmp/out.inner"
KIRNA_FRESH_STEP=true KIRNA_FRESH_HOST_NS="mnt:[1]" timeout 30 unshare --mount --propagation private \
  --pid --fork --mount-proc bash "$run" --in-namespace 0 2>&1 | sed 's/^/0 /' >"$out"
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] || bad "status $status, not 1"
verdict | grep -q 'another run' || bad "verdict: $(verdict)"
[ -d "$root/proc" ] || bad "the running root was removed"
shown

begin "a run killed in mid-step"
pid=$first
out="$first_out"
reader=$first_reader
alive "$pid" || bad "the first run was not running any more"
# (bash's own word on the job it killed, "Killed", is left out.)
{
  kill -KILL "$pid"
  finish 60
} 2>"$tmp/killed"
grep -v 'Killed' "$tmp/killed" >&2
after

begin "a run stopped by TERM in mid-step"
start "$binds; sleep 300"
until_line "binds in place" && kill -TERM "$pid"
finish 60
[ "$took" -le 5 ] || bad "it took $took s to end"
[ "$status" -eq 143 ] || bad "status $status, not 143"
verdict | grep -q 'stopped by SIGTERM' || bad "verdict: $(verdict)"
after

begin "the run after those"
[ -d "$root" ] || bad "no root left by the runs stopped in mid-step"
start "$binds"
finish
[ "$status" -eq 0 ] || bad "status $status, not 0"
verdict | grep -q '^fresh machine: PASS' || bad "verdict: $(verdict)"
[ ! -e "$root" ] || bad "the root was not removed"
after

# A process the step leaves behind holds the step's output open: the step
# ends with its command all the same, and its status counts.
for exit_and_verdict in "0|^fresh machine: PASS" "3|^fresh machine: FAIL.*the stand-in step exited 3"; do
  begin "a step that leaves a process behind, exit ${exit_and_verdict%%|*}"
  start "echo step done; (sleep 40 &); exit ${exit_and_verdict%%|*}"
  finish
  [ "$took" -le 10 ] || bad "it took $took s to end"
  [ "$status" -eq $((${exit_and_verdict%%|*} ? 1 : 0)) ] || bad "status $status"
  verdict | grep -q "${exit_and_verdict#*|}" || bad "verdict: $(verdict)"
  said | grep -qx '   | step done' || bad "the step's line was not passed on"
  after
done

begin "a root with a mount left below it"
mkdir -p "$root/dev"
mount --bind "$host/dev" "$root/dev"
start "$binds"
finish
[ "$status" -eq 1 ] || bad "status $status, not 1"
verdict | grep -q '^fresh machine: FAIL.*mounted' || bad "verdict: $(verdict)"
mountpoint -q "$root/dev" || bad "the mount left below the root is gone"
umount "$root/dev" 2>/dev/null
after

# Refused before anything is touched: a checkout whose path ends in a line
# break (taken without it, it names a sibling checkout, whose root is not
# removed), and a build/fresh that is a link to a folder elsewhere.
nl=$'\n'
mkdir -p "$tmp/co$nl/tools" "$tmp/linked/tools" "$tmp/linked/build"
ln -s "$tmp/elsewhere" "$tmp/linked/build/fresh"
for checkout in "$tmp/co$nl" "$tmp/linked"; do
  begin "refused: the checkout $(printf %q "$checkout")"
  cp "$script" "$checkout/tools/fresh_machine.sh"
  mkdir -p "$tmp/co/build/fresh/root/keep" "$tmp/elsewhere/root/keep"
  echo keep | tee "$tmp/co/build/fresh/root/keep/file" >"$tmp/elsewhere/root/keep/file"
  out="$tmp/out.refused"
  KIRNA_FRESH_STEP=true timeout 30 bash "$checkout/tools/fresh_machine.sh" 2>&1 | sed 's/^/0 /' >"$out"
  status=${PIPESTATUS[0]}
  [ "$status" -eq 2 ] || bad "status $status, not 2"
  for f in "$tmp/co/build/fresh/root/keep/file" "$tmp/elsewhere/root/keep/file"; do
    [ "$(cat "$f" 2>/dev/null)" = keep ] || bad "$f was removed"
  done
  [ ! -e "$tmp/co$nl/build" ] || bad "it made a build folder in the checkout"
  after
done

# The inner part, called outside a mount namespace of its own (no host
# namespace given), mounts nothing and removes nothing.
begin "the inner part called in the caller's mount namespace"
mkdir -p "$root/keep"
out="$tmp/out.direct"
KIRNA_FRESH_STEP=true timeout 30 unshare --pid --fork bash "$run" --in-namespace 0 2>&1 | sed 's/^/0 /' >"$out"
status=${PIPESTATUS[0]}
[ "$status" -eq 2 ] || bad "status $status, not 2"
[ -d "$root/keep" ] || bad "the root was removed"
after

[ "$failures" -eq 0 ] && echo "12 cases"
exit $((failures > 0))
