#!/usr/bin/env bash
# fresh_machine.sh [--full]: tries the README's two commands as a newcomer
# would on a fresh Debian 12 machine: a minimal root (debootstrap's minbase
# variant, plus git) made once and kept as build/fresh/minbase.tar, unpacked
# afresh for every run, with the checkout's HEAD cloned into it. In the root:
#   1. a user who is not root runs ./run: it must fail and print the apt-get
#      line to run;
#   2. root runs ./run -home DIR -x on a one-line cart: the set-up installs
#      what is missing, the player builds, and the cart's output appears;
#   3. with --full, root runs ./test: it must pass and leave nothing in the
#      Desktop folder of root's home.
# The root's packages come from the Debian sources this machine already uses
# (its apt source lists), never from a mirror named here. Needs root, and a
# git checkout with a commit: the folder above this script's own, found
# through any link to the script, the checkout's own top level (not a
# folder inside one); without one it says so in one line and exits 2
# before it makes anything. Installs debootstrap, bubblewrap,
# slirp4netns and python3-seccomp when missing. Prints one verdict line last
# and exits 1 when anything fell short, 3 ("SKIPPED", with the reason) when
# this machine cannot make the root or its sandbox at all (no private mount
# and PID namespace; a package above that cannot be installed; a bubblewrap
# that cannot make a sandbox or cannot load a seccomp filter; no user
# namespace, or no free range of host ids for one; no /dev/net/tun, which
# slirp4netns needs; no Debian 12 source in its apt
# lists; debootstrap failing, as with no way to the archive; a root that
# cannot be unpacked), and 130 or 143 when INT or TERM stopped it.
#
# The sandbox. Every command run in the root runs under bubblewrap (bwrap),
# with the root bound as "/" and a /dev, a /proc (in a PID namespace of its
# own), a /tmp and an empty read-only /sys of its own, never the host's; its
# own IPC, host name and network namespace. It runs in a user namespace of
# its own whose ids 0-65535 are 65,536 host ids that no account, group or
# other user's subordinate range of the host holds (see id_base): root in a
# step is root over the root's own files only, never the host's root, and
# the kernel itself refuses it the host's settings (/proc/sys), keyrings,
# device events, devices and other users' files. As a second wall, as
# container engines have it, the sandbox's /proc (its own) is read-only as a
# whole, /proc/sys, irq, bus, fs and sysrq-trigger among it, and its kcore,
# keys, key-users, timer_list, sched_debug, latency_stats, acpi and scsi are
# empty (the profile's mask and empty lines; see walls). A step has no more
# than 4,096 processes and threads, all its ids together (see mapper).
# Nothing bounds its memory, disk space or CPU time but the machine's own
# limits: no cgroup is made. What a step still shares with the host are the
# limits the kernel counts by user (inotify instances and watches, pending
# signals, message-queue bytes) for the host ids its ids are. It is given
# standard input, output and error and no other descriptor: an open folder
# would be a way back to the host's files. Root in there keeps only the
# capabilities in $caps (an allow-list: what useradd, apt and dpkg need to
# own and mode the files they install and to drop to their own users), with
# no-new-privileges set, so that nothing comes back on exec. The user who is
# not root is dropped to inside, with no capability at all (setpriv). A
# seccomp filter refuses every kernel call it does not allow: the kernel's
# keyrings, new namespaces, sockets of the hypervisor (AF_VSOCK), and the
# like; ptrace but in --full's ./test. Its lists, and the masked /proc
# files, are tools/fresh_machine.profile, beside this script, read once as
# it starts (without it the run is refused, status 2).
#
# The Python this script runs as the host's root (the filter's compiler,
# the mapper, the look for python3-seccomp) runs isolated (-I): no module of
# the working folder, the user's site folder or PYTHONPATH is imported.
#
# The network. No step shares the host's network namespace, so none reaches
# the host's abstract sockets. Two steps have a network: root's ./run, which
# installs the packages, and with --full root's ./test (its ARM players
# fetch their libraries). They get user-mode networking (slirp4netns, itself
# sandboxed, with a seccomp filter; IPv4 only) and reach whatever the host
# reaches, its own addresses other than loopback included; not the host's
# loopback (slirp4netns's 10.0.2.2 is disabled), but for name lookups: the
# root's resolv.conf names slirp4netns's resolver, 10.0.2.3, which passes
# queries on to the one the host's resolv.conf names, wherever it listens.
# The other steps have no network but a loopback of their own.
#
# A command's sandbox, and whatever it left running, ends with it, and with
# this script however it ends, KILL included. The kernel counts every step's
# processes against the one host id that makes the steps' user namespaces,
# and a killed sandbox's processes (this run's, or a run killed a moment
# ago) go on counting until they are reaped: so before each step, and before
# the first sandbox in those ids, the script waits (60 s at most) until no
# process of the steps' host ids is left, rather than start a step with
# fewer than its bound; past that it fails, naming the step (see settled).
# The host writes into the root only before the first command runs there:
# the cart is written inside the sandbox, into its /tmp. debootstrap
# (Debian's own scripts, which mount) runs in a private mount and PID
# namespace that ends with it, with a /tmp of its own, and is given the new
# root there at a plain name: it cannot make one at a path with a blank.
#
# Paths and removals. The script works on the canonical path of the checkout
# and of build/fresh (links resolved), taken whole: a checkout path with a
# line break in it, and a build/fresh that is a link or "/", are refused
# (status 2) before anything is touched. Every name it makes is inside
# build/fresh, which only root may enter (mode 0700, set before anything is
# made in it), so that a root kept for a look holds nothing another user
# could run or read. It removes a folder never across a file system and never
# while anything is mounted at or below it: it names the mount, keeps the
# folder and fails; a removal that fails otherwise names the file and the
# error. A lock on build/fresh keeps a second run out: it says so and
# exits 1. INT or TERM (a CI time-out) ends the run at once and removes the
# half-made root; the root of a run that fell short or was stopped stays for
# a look, and the next run removes it.
#
# Progress. A long step shows a line at least every 30 s ("still running"),
# and the lines of the commands run in the root as they come.
# KIRNA_FRESH_BEAT=S sets that interval; KIRNA_FRESH_PIDS=N a step's bound
# of processes; KIRNA_FRESH_SETTLE=S how long a step waits for the last
# one's processes to go; KIRNA_FRESH_SUBUID and KIRNA_FRESH_SUBGID other
# files than /etc/subuid and /etc/subgid (tests/tree/fresh_machine_test.sh).
set -uo pipefail
full=0
case "$#:${1:-}" in
  0:) ;;
  1:--full) full=1 ;;
  *)
    echo "usage: tools/fresh_machine.sh [--full]" >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_machine.sh: needs root (debootstrap and bubblewrap)" >&2
  exit 2
fi
# The processes (and threads) a step may have, all its users' together: a
# few thousand, under which ./test passes. KIRNA_FRESH_PIDS sets it
# (tests/tree/fresh_machine_test.sh).
pids="${KIRNA_FRESH_PIDS:-4096}"
if ! [[ "$pids" =~ ^[1-9][0-9]{0,6}$ ]]; then
  echo "fresh_machine.sh: KIRNA_FRESH_PIDS=$pids is not a number of processes" >&2
  exit 2
fi
# How long (seconds) a step waits for the processes of the steps' host ids
# that are left to go (see settled).
settle="${KIRNA_FRESH_SETTLE:-60}"
if ! [[ "$settle" =~ ^[1-9][0-9]{0,4}$ ]]; then
  echo "fresh_machine.sh: KIRNA_FRESH_SETTLE=$settle is not a number of seconds" >&2
  exit 2
fi

# (A relative folder is taken from the working folder, never from CDPATH.)
unset CDPATH
# whole VAR COMMAND...: sets VAR to COMMAND's output less the one line break
# it ends with: a command substitution alone would drop every line break a
# path ends with, and so name another file.
whole() {
  local out
  out="$("${@:2}" && echo x)" || return 1
  out="${out%x}"
  printf -v "$1" '%s' "${out%$'\n'}"
}
# canonical VAR DIR: sets VAR to DIR's canonical path (the kernel's mount
# table holds resolved paths), taken whole; ".." is taken in the folder DIR
# resolves to, not by cutting DIR's text.
canonical() {
  whole "$1" physical "$2"
}
physical() { cd -P -- "$1" && pwd -P; }
# refuse WHY: nothing was touched.
refuse() {
  echo "fresh_machine.sh: $1" >&2
  exit 2
}
# The checkout is the folder above the script's own, found from the script's
# file with every link resolved (a link to the script may lie anywhere), and
# found before anything is made: without it there is nothing to check.
self="" here="" work="" head=""
whole self readlink -f -- "$0" || refuse "cannot find this script's own file from $0"
canonical here "${self%/*}/.." || refuse "cannot find the checkout from $self"
case "$here" in
  *$'\n'*) refuse "the checkout's path holds a line break; it needs one without" ;;
esac
head="$(git -C "$here" rev-parse --verify -q 'HEAD^{commit}' 2>&1)" ||
  refuse "no git checkout with a commit at $here, where this script lies${head:+ (${head%%$'\n'*})}"
head="${head##*$'\n'}"
# git finds the checkout that holds a folder anywhere above it: a copy of
# the script in a subfolder of a checkout would take the checkout's HEAD
# for its own. The checkout's top level must be that folder itself.
top=""
if ! whole top git -C "$here" rev-parse --show-toplevel 2>/dev/null || [ -z "$top" ] ||
  ! canonical top "$top" || [ "$top" != "$here" ]; then
  refuse "no git checkout at $here, where this script lies${top:+ (a folder inside the checkout at $top)}"
fi
# The sandbox's profile (see compile_filter and walls), read once: what the
# steps may do is what it said as the run started.
profile=""
whole profile cat -- "${self%/*}/fresh_machine.profile" ||
  refuse "cannot read the sandbox's profile, ${self%/*}/fresh_machine.profile"
# build/fresh is removed from inside: it must be a folder of its own, never a
# link to one (to "/" above all) nor "/" itself.
[ ! -L "$here/build/fresh" ] || refuse "$here/build/fresh is a link; it must be a folder of its own"
if ! mkdir -p "$here/build/fresh" || ! canonical work "$here/build/fresh"; then
  echo "fresh machine: FAIL in 0 s: cannot make $here/build/fresh"
  exit 1
fi
case "$work" in
  / | *$'\n'*) refuse "$here/build/fresh is $work; it must be a folder of its own" ;;
esac
[ ! "$work" -ef / ] || refuse "$here/build/fresh is the root folder; it must be a folder of its own"
if ! chmod 700 -- "$work"; then
  echo "fresh machine: FAIL in 0 s: cannot make $work private to root (chmod 700)"
  exit 1
fi
exec 9<"$work"
flock -n 9 || { echo "fresh machine: FAIL in 0 s: another run of the check is using $work"; exit 1; }
base="$work/minbase.tar"
fresh="$work/minbase.new"
root="$work/root"
logs="$work/logs"
mkdir -p "$logs"
beat="${KIRNA_FRESH_BEAT:-30}"
verdict_fail=()
started=$SECONDS

say() { echo "== $*"; }
fail() {
  verdict_fail+=("$1")
  say "FAILED: $1"
}
# This machine cannot make or enter the root: nothing was tried.
cannot() {
  echo "fresh machine: SKIPPED: $1"
  exit 3
}
verdict() {
  local took=$((SECONDS - started))
  if [ ${#verdict_fail[@]} -eq 0 ]; then
    echo "fresh machine: PASS in ${took} s ($1)"
    exit 0
  fi
  local why
  why="$(printf '%s; ' "${verdict_fail[@]}")"
  echo "fresh machine: FAIL in ${took} s: ${why%; }"
  exit 1
}

# mounted_below DIR: the mount points at or below DIR (a canonical path), as
# the kernel's table writes them (a blank, tab or backslash as \040, \011 or
# \134).
mounted_below() {
  local d="${1//\\/\\134}"
  d="${d// /\\040}"
  D="${d//$'\t'/\\011}" awk '$5 == ENVIRON["D"] || index($5, ENVIRON["D"] "/") == 1 { print $5 }' \
    /proc/self/mountinfo
}
# remove DIR: removes DIR, never across a file system, and only when nothing
# is mounted at or below it (rm would empty a bind mount of the same file
# system); otherwise it names the mounts and removes nothing. When it fails
# it says why, also in $unremoved: the mounts, or the first file rm could
# not remove and rm's reason.
unremoved=""
remove() {
  local dir="$1" left errors
  unremoved=""
  [ -e "$dir" ] || [ -L "$dir" ] || return 0
  left="$(mounted_below "$dir")"
  if [ -n "$left" ]; then
    unremoved="$dir is kept: mounted at or below it: $(tr '\n' ' ' <<<"$left")(unmount it with umount -R)"
  elif step "removing ${dir#"$work/"}" "$logs/remove.log" 0 rm -rf --one-file-system -- "$dir"; then
    return 0
  else
    errors="$(grep -c '^rm: ' "$logs/remove.log")"
    unremoved="$dir could not be removed: $(grep -m 1 '^rm: ' "$logs/remove.log" || echo "rm failed")"
    [ "${errors:-0}" -le 1 ] || unremoved="$unremoved (and $((errors - 1)) more: $logs/remove.log)"
  fi
  say "$unremoved"
  return 1
}

# The step running now (see step): INT and TERM end it, and with it its
# sandbox or namespace, at once.
busy=""
stop() {
  trap '' INT TERM
  [ -z "$busy" ] || { kill -KILL "$busy" 2>/dev/null; wait "$busy" 2>/dev/null; }
  busy=""
  end_network
  remove "$fresh"
  rm -f -- "$base.new"
  echo "fresh machine: FAIL in $((SECONDS - started)) s: stopped by SIG$1; what ran in the root ended with it"
  exit "$2"
}
trap 'stop INT 130' INT
trap 'stop TERM 143' TERM

# step NAME LOG SHOW COMMAND...: runs COMMAND with its output (both streams)
# kept in LOG and, with SHOW 1, passed on line by line as it comes, as
# "   | LINE". A line "   ... NAME: still running" comes whenever nothing was
# shown for $beat seconds (with SHOW 0, with the log's last line). COMMAND
# gets no descriptor but its standard three. Returns COMMAND's status.
step() {
  local name="$1" log="$2" show="$3" out keep status
  shift 3
  exec {out}< <(sandbox_fds; exec "$@" </dev/null 2>&1) {keep}>"$log"
  busy=$!
  [ -z "$net_log" ] || network "$name" "$busy" || kill -KILL "$busy"
  pass_on "$name" "$show" <&"$out" 3>&"$keep"
  exec {out}<&- {keep}>&-
  wait "$busy"
  status=$?
  busy=""
  return "$status"
}
# only_std [LAST]: closes every descriptor of this (sub)shell but 0, 1 and 2
# (and those up to LAST): the lock's folder, and whatever the caller left
# open.
only_std() {
  local fd
  for fd in /proc/self/fd/*; do
    fd="${fd##*/}"
    [ "$fd" -le "${1:-2}" ] || eval "exec $fd<&-"
  done 2>/dev/null
}
# sandbox_fds: only_std, but for a sandbox's bwrap (see in_root), which is
# given the kernel-call filter on a pipe as 3, and when it gets the network
# (see network) its info descriptor as 4 and the one it waits on as 5. bwrap
# closes them all before its command starts.
sandbox_fds() {
  if [ -z "$sandboxed" ]; then
    only_std
    return
  fi
  exec 3< <(only_std && compile_filter)
  if [ -n "$net_log" ]; then
    exec 4>&"$net_info" 5<&"$net_block"
    only_std 5
  else
    only_std 3
  fi
}
# pass_on NAME SHOW: step's reader of its command's output, which it also
# writes to descriptor 3 (bash's read, which takes no more than a line, and
# printf, which writes at once: nothing waits in a buffer). The output ends
# when the command does: what it runs is in a sandbox or namespace that ends
# with it. Times are in microseconds.
pass_on() {
  local name="$1" show="$2" line part="" last="" from now mark left wait status
  from="${EPOCHREALTIME//[!0-9]/}"
  mark=$from
  while :; do
    now="${EPOCHREALTIME//[!0-9]/}"
    left=$((beat * 1000000 - (now - mark)))
    if [ "$left" -le 0 ]; then
      printf '   ... %s: still running, %d s so far%s\n' "$name" $(((now - from) / 1000000)) \
        "${last:+; its last line: ${last:0:100}}"
      mark=$now
      continue
    fi
    printf -v wait '%d.%06d' $((left / 1000000)) $((left % 1000000))
    IFS= read -r -t "$wait" line
    status=$?
    # A time-out keeps the part of a line that came; the end of the output
    # may come after a last line without its line end.
    [ "$status" -le 128 ] || { part="$part$line" && continue; }
    line="$part$line"
    part=""
    [ "$status" -eq 0 ] || [ -n "$line" ] || return 0
    printf '%s\n' "$line" >&3
    if [ "$show" -eq 1 ]; then
      printf '   | %s\n' "$line"
      mark="${EPOCHREALTIME//[!0-9]/}"
    else
      last="$line"
    fi
    [ "$status" -eq 0 ] || return 0
  done
}

# The capabilities root keeps in the sandbox, and no other: the fewest with
# which every step passes. useradd, apt and dpkg give files to other users
# (CAP_CHOWN), write in and mode files that are not root's (CAP_DAC_OVERRIDE,
# CAP_FOWNER: the new user's home, apt's _apt folders), and drop to another
# user (CAP_SETUID, CAP_SETGID: apt's downloads run as _apt; setpriv). With
# --full, ./test has root write over a user's set-group-ID file of a group
# root is not in, which must keep its bit (CAP_FSETID; without it the kernel
# clears the bit). The packages installed here have no file capability, so
# CAP_SETFCAP is not kept, nor is CAP_KILL: apt never signals its _apt
# downloads.
caps=(CAP_CHOWN CAP_DAC_OVERRIDE CAP_FOWNER CAP_FSETID CAP_SETGID CAP_SETUID)
cap_args=(--cap-drop ALL)
for cap in "${caps[@]}"; do cap_args+=(--cap-add "$cap"); done

# The kernel-call filter of every sandbox refuses by default, as container
# engines' default profiles do: what it allows and refuses, by name and by
# argument, is tools/fresh_machine.profile, read once as the script starts
# ($profile). compile_filter writes the filter, as the BPF program bwrap
# --seccomp loads, on its standard output: with libseccomp's own bindings
# (Debian's python3-seccomp, for Debian's own python3: the one on PATH may
# be another), isolated (-I) from the working folder, the user's site
# folder and PYTHON* variables, which would otherwise give modules of their
# own to a program run as the host's root. The profile's "full" calls are
# allowed only while $traced is 1: in --full's ./test.
traced=0
compile_filter() {
  /usr/bin/python3 -I - "$profile" "$traced" <<'EOF'
import errno, os, seccomp, sys
f = seccomp.SyscallFilter(seccomp.ERRNO(errno.ENOSYS))
f.set_attr(seccomp.Attr.ACT_BADARCH, seccomp.KILL_PROCESS)
actions = {"allow": seccomp.ALLOW, "refuse": seccomp.ERRNO(errno.EPERM)}
def add(action, call, *args):
    # A name this libseccomp does not know (-1: a call newer than it) keeps
    # ENOSYS; one it knows only on other architectures it passes over itself.
    if seccomp.resolve_syscall(seccomp.Arch.NATIVE, call) != -1:
        f.add_rule(action, call, *args)
def argument(word):
    if word == "clone-flags":
        return 1 if os.uname().machine.startswith("s390") else 0
    if word not in "012345" or len(word) != 1:
        raise ValueError("no argument " + word)
    return int(word)
for number, line in enumerate(sys.argv[1].splitlines(), 1):
    words = line.split("#", 1)[0].split()
    try:
        if not words or words[0] in ("mask", "empty"):
            continue
        kind, call = words[0], words[1] if len(words) > 1 else ""
        if kind in ("allow", "refuse"):
            for name in words[1:]:
                add(actions[kind], name)
        elif kind == "full":
            for name in words[1:] if sys.argv[2] == "1" else ():
                add(seccomp.ALLOW, name)
        elif kind == "otherwise" and len(words) == 4:
            add(actions[words[3]], call, seccomp.Arg(argument(words[2]), seccomp.GE, 0))
        elif kind == "when" and len(words) >= 6:
            arg, test, values, action = argument(words[2]), words[3], [int(v, 0) for v in words[4:-1]], words[-1]
            if test == "low32" and len(values) == 1:
                add(actions[action], call, seccomp.Arg(arg, seccomp.MASKED_EQ, 0xFFFFFFFF, values[0]))
            elif test == "masked" and len(values) == 2:
                add(actions[action], call, seccomp.Arg(arg, seccomp.MASKED_EQ, values[0], values[1]))
            elif test == "is":
                for value in values:
                    add(actions[action], call, seccomp.Arg(arg, seccomp.EQ, value))
            else:
                raise ValueError("no test " + test + " of that many values")
        else:
            raise ValueError("not a line of the profile")
    except (ValueError, KeyError) as e:
        sys.exit("fresh_machine.profile, line %d: %s: %s" % (number, e, line.strip()))
f.export_bpf(sys.stdout)
EOF
}

# The ids of a step. The sandbox has a user namespace of its own, whose ids
# 0-65535 are 65,536 host ids from $id_base on, none of them the host's root
# or another account's: root in a step is root only over the root's own files
# (unpacked and cloned with those ids: see own_ids), and the kernel refuses it
# what belongs to the host (its settings under /proc/sys, its keyrings, its
# device events, its devices and other users' files). The range is root's own
# in /etc/subuid and /etc/subgid where it has one of 65,536 ids or more, as
# rootless container engines take a user's; otherwise 0x70000000 on, above
# the ranges Debian gives users and systemd gives containers. Either way no
# account or group of the host, and no other user's subordinate range, may
# hold an id of it: the steps' processes would be that user's rootless
# containers' (each could signal the other and use up its process count).
# KIRNA_FRESH_SUBUID and KIRNA_FRESH_SUBGID name other files than /etc/subuid
# and /etc/subgid (tests/tree/fresh_machine_test.sh).
id_base=""
# subordinate FILE: the first id of root's range of 65,536 ids or more in
# FILE, if it has one.
subordinate() {
  awk -F: '($1 == "root" || $1 == "0") && $2 ~ /^[0-9]+$/ && $3 >= 65536 { print $2; exit }' "$1" 2>/dev/null
}
# id_range: sets id_base, or no_range to why there is no range to take.
no_range=""
id_range() {
  local files=("${KIRNA_FRESH_SUBUID:-/etc/subuid}" "${KIRNA_FRESH_SUBGID:-/etc/subgid}") uid gid taken
  uid="$(subordinate "${files[0]}")" gid="$(subordinate "${files[1]}")"
  if [ "$uid" != "$gid" ]; then
    no_range="root's ranges in ${files[0]} (${uid:-none}) and ${files[1]} (${gid:-none}) differ; the sandbox needs one"
    return 1
  fi
  id_base="${uid:-1879048192}"
  # An account or group with an id in the range, or another user's
  # subordinate range that meets it, would share it with the sandbox's.
  taken="$({
    getent passwd | awk -F: -v b="$id_base" '$3 >= b && $3 < b + 65536 { print $1 }' | head -n 3
    getent group | awk -F: -v b="$id_base" '$3 >= b && $3 < b + 65536 { print "group " $1 }' | head -n 3
    cat -- "${files[@]}" 2>/dev/null | awk -F: -v b="$id_base" '$1 != "root" && $1 != "0" &&
      $2 + $3 > b && $2 < b + 65536 && !seen[$1]++ { print $1 "'"'"'s subordinate ids" }' | head -n 3
  })"
  if [ -n "$taken" ]; then
    no_range="the sandbox's host ids $id_base-$((id_base + 65535)) are taken here: ${taken//$'\n'/, } "
    no_range="$no_range(give root a range of its own in /etc/subuid and /etc/subgid)"
    return 1
  fi
}
# left_in_ids: the number of processes and threads on the host whose real
# id is one of the steps' host ids: what still counts against a new step's
# bound (see mapper). A task counts until it is reaped, zombies too; by the
# time it has left /proc the kernel has taken it off the count.
left_in_ids() {
  /usr/bin/python3 -I - "$id_base" <<'EOF'
import os, sys
base, left = int(sys.argv[1]), 0
for pid in os.listdir("/proc"):
    if not pid.isdigit():
        continue
    try:
        tasks = os.listdir("/proc/%s/task" % pid)
    except OSError:
        continue
    for task in tasks:
        try:
            with open("/proc/%s/task/%s/status" % (pid, task)) as f:
                uid = next(line for line in f if line.startswith("Uid:")).split()[1]
        except (OSError, StopIteration):
            continue
        left += base <= int(uid) < base + 65536
print(left)
EOF
}
# settled NAME: returns once no process of the steps' host ids is left, such
# as those of a sandbox killed a moment ago, which the kernel is still
# reaping: they count against the step's bound (see mapper), and a step
# started among them gets fewer processes than it should. (A step that
# ended on its own leaves none: see mapper.) It waits $settle seconds at
# most, saying so once it has waited a second and then every $beat seconds;
# past that the check fails, naming the step NAME, rather than start it.
# Times are in microseconds.
settled() {
  local name="$1" left what from now mark="" ids="$id_base-$((id_base + 65535))"
  from="${EPOCHREALTIME//[!0-9]/}"
  while :; do
    left="$(left_in_ids)" || { fail "$name: not started: the processes of the steps' host ids could not be counted"; verdict; }
    [ "$left" -gt 0 ] || return 0
    what="$left processes"
    [ "$left" -ne 1 ] || what="1 process"
    now="${EPOCHREALTIME//[!0-9]/}"
    if [ $((now - from)) -ge $((settle * 1000000)) ]; then
      fail "$name: not started: $what of the steps' host ids ($ids) still there after $settle s; among them it \
would have fewer than its bound of $pids processes"
      verdict
    fi
    if [ -z "$mark" ] && [ $((now - from)) -ge 1000000 ]; then
      say "$name: waiting for $what of the steps' host ids ($ids) to end"
      mark=$now
    elif [ -n "$mark" ] && [ $((now - mark)) -ge $((beat * 1000000)) ]; then
      printf '   ... %s: still waiting for %s, %d s so far\n' "$name" "$what" $(((now - from) / 1000000))
      mark=$now
    fi
    sleep 0.2
  done
}
# own_ids PATH...: gives PATH (a file the host made in the root, or a tree of
# them, never followed through a link) to the root's root, that is, to
# $id_base.
own_ids() { chown -hR -- "$id_base:$id_base" "$@"; }
# mapped_cmd [INPUT]: sets mapped to the command that runs the command after
# it in a new user namespace of the ids above (see mapper), as its root, with
# INPUT (a file of the host's) as its standard input when one is given. The
# user namespace starts in a mount namespace that the host's root makes,
# because only it may reach the root, which lies in build/fresh, where
# nobody else may enter: private, with a tmpfs on /tmp that holds the root
# at /tmp/root (the one bind mount, of the root itself) and an empty file,
# /tmp/empty, that masks what the sandbox's /proc must not show (see walls).
# Nothing of the host's /dev, /proc or /sys is bound there: bwrap makes the
# sandbox's own. The root is taken as the working folder, and INPUT opened,
# before the tmpfs hides what the host keeps in /tmp, where either may lie.
walls=()
mapped_cmd() {
  mapped=(unshare --mount --propagation private -- /bin/sh -c '
    { [ -z "$3" ] || exec <"$3"; } && cd -- "$2" &&
      mount -t tmpfs -o mode=755 kirna-sandbox /tmp && mkdir /tmp/root && : >/tmp/empty &&
      chmod 444 /tmp/empty && mount --no-canonicalize --bind . /tmp/root && cd / || exit 125
    base="$1" mapper="$4" pids="$5"
    shift 5
    exec /usr/bin/python3 -I -c "$mapper" "$base" "$pids" "$@"' \
    sandbox "$id_base" "$root" "${1:-}" "$mapper" "$pids")
}
# The mapper: python3 -I -c "$mapper" BASE PIDS COMMAND... runs COMMAND in a
# new user namespace whose ids 0-65535 are the host's BASE on, as that
# namespace's root, with no more than PIDS processes (and threads) for all
# its ids together. util-linux's unshare would map a range
# only through newuidmap, which takes root's range from /etc/subuid, where
# root has none unless the machine's keeper gave it one; so a helper process
# of its own writes the maps, as the host's root may. The namespace is made
# by the host id BASE (root's capabilities kept for it:
# SECBIT_NO_SETUID_FIXUP), so that the kernel counts every process in it, of
# whichever of its ids, against BASE too, and bounds that count by the
# process limit its maker had (RLIMIT_NPROC, set to PIDS first): a step's
# root, which may take any of the namespace's ids, cannot go past it, nor
# raise it (that needs a capability of the host's). COMMAND runs as its
# child, and it ends with COMMAND's status once it has reaped whatever
# COMMAND left (a child subreaper): bwrap leaves its first process in the
# sandbox to the nearest reaper, which would otherwise be the host's init,
# and until that reaps it, it counts against the next step's bound (see
# settled). It dies with its parent, as the command would by
# --die-with-parent.
mapper='
import ctypes, os, resource, signal, sys
base, pids, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
libc = ctypes.CDLL(None, use_errno=True)
go_read, go_write = os.pipe()
done_read, done_write = os.pipe()
me, parent = os.getpid(), os.getppid()
helper = os.fork()
if helper == 0:
    os.close(go_write)
    os.close(done_read)
    if os.read(go_read, 1) == b"x":
        for name in ("uid_map", "gid_map"):
            with open("/proc/%d/%s" % (me, name), "w") as f:
                f.write("0 %d 65536\n" % base)
        os.write(done_write, b"x")
    os._exit(0)
os.close(go_read)
os.close(done_write)
resource.setrlimit(resource.RLIMIT_NPROC, (pids, pids))
PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP = 28, 4
libc.prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP, 0, 0, 0)
os.setresuid(base, base, -1)
if libc.unshare(0x10000000) != 0:  # CLONE_NEWUSER
    sys.exit("no user namespace: " + os.strerror(ctypes.get_errno()))
os.write(go_write, b"x")
os.close(go_write)
mapped = os.read(done_read, 1) == b"x"
os.waitpid(helper, 0)
if not mapped:
    sys.exit("the user namespace got no ids")
os.setgroups([])
os.setresgid(0, 0, 0)
os.setresuid(0, 0, 0)
if libc.prctl(PR_SET_SECUREBITS, 0, 0, 0, 0) != 0:
    sys.exit("cannot clear the securebits: " + os.strerror(ctypes.get_errno()))
# (After the last change of ids, which clears the parent-death signal.)
PR_SET_PDEATHSIG, PR_SET_CHILD_SUBREAPER = 1, 36
if libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0 or os.getppid() != parent:
    sys.exit("cannot end with its parent")
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("cannot reap what the command leaves: " + os.strerror(ctypes.get_errno()))
signal.signal(signal.SIGINT, signal.SIG_DFL)
child = os.fork()
if child == 0:
    try:
        os.execvp(command[0], command)
    except OSError as e:
        sys.stderr.write("%s: %s\n" % (command[0], e.strerror))
    os._exit(127)
status = 1
while True:
    try:
        pid, how = os.wait()
    except ChildProcessError:
        break
    if pid == child:
        status = 128 + os.WTERMSIG(how) if os.WIFSIGNALED(how) else os.WEXITSTATUS(how)
sys.exit(status)
'
# walls: the bwrap options that cover the sandbox's own /proc as container
# engines do, a second wall behind the user namespace: the whole of it
# read-only (the kernel's settings in sys, and irq, bus, fs and
# sysrq-trigger, which reach the hardware and the host's file systems, with
# the rest); its files the profile's "mask" lines name read empty, its
# folders its "empty" lines name list nothing. Its /sys is an empty
# read-only tmpfs of its own.
walls=(--remount-ro /proc)
# profile_words KIND: the names on the profile's KIND lines.
profile_words() {
  awk -v k="$1" '{ sub(/#.*/, "") } $1 == k { for (i = 2; i <= NF; i++) print $i }' <<<"$profile"
}
mapfile -t masked < <(profile_words mask)
mapfile -t emptied < <(profile_words empty)
for p in "${masked[@]}" "${emptied[@]}"; do
  [[ "$p" =~ ^[a-z0-9_-]+$ ]] || { fail "the sandbox's profile names /proc/$p, not a plain name in /proc"; verdict; }
done
for p in "${masked[@]}"; do [ ! -e "/proc/$p" ] || walls+=(--ro-bind /tmp/empty "/proc/$p"); done
for p in "${emptied[@]}"; do [ ! -d "/proc/$p" ] || walls+=(--tmpfs "/proc/$p" --remount-ro "/proc/$p"); done

# in_root NAME LOG USER NET COMMAND: runs the shell command COMMAND in the
# root's sandbox (see the top) as USER (root, or a user dropped to inside),
# from USER's home, with a newcomer's plain environment, and with NET "net"
# the user-mode network (see network); its output is kept in logs/LOG.log
# and shown as it comes.
in_root() {
  local name="$1" log="$2" user="$3" home=/root as=() held=() status
  settled "$name"
  if [ "$user" != root ]; then
    home="/home/$user"
    as=(/usr/bin/setpriv --reuid="$user" --regid="$user" --init-groups --inh-caps=-all --no-new-privs)
  fi
  if [ "$4" = net ]; then
    open_network || { fail "$name: no pipes for its network in $work"; return 1; }
    net_log="$logs/$log-network.log"
    held=(--info-fd 4 --block-fd 5)
  fi
  sandboxed=1
  mapped_cmd
  step "$name" "$logs/$log.log" 1 "${mapped[@]}" bwrap --bind /tmp/root / --dev /dev --proc /proc "${walls[@]}" \
    --perms 1777 --tmpfs /tmp --tmpfs /sys --remount-ro /sys --unshare-pid --unshare-ipc --unshare-uts \
    --unshare-net --unshare-cgroup-try --die-with-parent --new-session "${cap_args[@]}" --seccomp 3 "${held[@]}" \
    --clearenv --setenv HOME "$home" --setenv PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    --setenv TERM dumb --setenv LANG C.UTF-8 --chdir "$home" -- "${as[@]}" /bin/bash -c "$5"
  status=$?
  sandboxed=""
  end_network
  return "$status"
}

# The user-mode network of a sandbox (in_root with NET "net"): bwrap, given
# --info-fd and --block-fd, makes the sandbox's network namespace, says the
# pid of its first process on net_info and holds the command until a byte
# comes on net_block. slirp4netns then gives that namespace a tap0 (address,
# route and resolver 10.0.2.3) that reaches the outside world, never the
# host's loopback (--disable-host-loopback); it runs in a sandbox of its own
# (--enable-sandbox, --enable-seccomp), with no descriptor of this script's
# but the one it says it is ready on, and dies with this script. Its log is
# $net_log. The three pipes are named FIFOs in build/fresh, which only root
# may enter, removed as soon as they are open.
net_log="" net_info="" net_block="" net_ready="" slirp="" sandboxed=""
# network NAME BWRAP: sets up the network of the sandbox BWRAP (a pid) is
# making, within 60 s, and lets its command go on; otherwise says why and
# fails.
network() {
  local name="$1" bwrap="$2" line child="" ready="" t0=$SECONDS
  while [ -z "$child" ]; do
    if IFS= read -r -t 1 line <&"$net_info"; then
      [[ "$line" =~ \"child-pid\":\ *([0-9]+) ]] && child="${BASH_REMATCH[1]}"
    elif ! kill -0 "$bwrap" 2>/dev/null || [ $((SECONDS - t0)) -ge 60 ]; then
      fail "$name: its sandbox was not made, so it got no network"
      return 1
    fi
  done
  (
    exec 3>&"$net_ready"
    only_std 3
    exec setpriv --pdeathsig KILL slirp4netns --configure --mtu=65520 --disable-host-loopback \
      --enable-sandbox --enable-seccomp --ready-fd=3 "$child" tap0
  ) </dev/null >"$net_log" 2>&1 &
  slirp=$!
  until IFS= read -r -n 1 -t 1 ready <&"$net_ready"; do
    if ! kill -0 "$slirp" 2>/dev/null || [ $((SECONDS - t0)) -ge 60 ]; then
      fail "$name: slirp4netns could not give its sandbox the network (see $net_log)"
      return 1
    fi
  done
  printf x >&"$net_block"
}
# open_network: opens the three pipes (before step starts bwrap).
open_network() {
  local fifos="$work/network"
  rm -rf -- "$fifos" && mkdir -m 700 -- "$fifos" && mkfifo "$fifos/info" "$fifos/block" "$fifos/ready" &&
    exec {net_info}<>"$fifos/info" {net_block}<>"$fifos/block" {net_ready}<>"$fifos/ready"
  local made=$?
  rm -rf -- "$fifos"
  return "$made"
}
# end_network: stops slirp4netns and closes the pipes, when a sandbox had
# the network.
end_network() {
  [ -z "$slirp" ] || { kill -KILL "$slirp" 2>/dev/null; wait "$slirp" 2>/dev/null; }
  [ -z "$net_info" ] || exec {net_info}<&- {net_block}<&- {net_ready}<&-
  slirp="" net_log="" net_info="" net_block="" net_ready=""
}

# What runs on the host side as root (apt, debootstrap) runs in a private
# mount and PID namespace: its mounts and its processes end with it, and it
# ends with this script.
own_ns=(setpriv --pdeathsig KILL unshare --mount --propagation private --pid --fork --kill-child=KILL --mount-proc --)
"${own_ns[@]}" true 2>/dev/null || cannot "no private mount and PID namespace here (unshare)"
# needs PACKAGE COMMAND...: installs Debian's PACKAGE unless COMMAND, which
# looks for what it brings, succeeds.
needs() {
  "${@:2}" >/dev/null 2>&1 && return 0
  say "installing $1"
  step "installing $1" "$logs/install-$1.log" 0 "${own_ns[@]}" sh -c 'apt-get update -q &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$1"' sh "$1" ||
    cannot "$1 could not be installed (see $logs/install-$1.log)"
}
needs bubblewrap command -v bwrap
needs slirp4netns command -v slirp4netns
needs python3-seccomp /usr/bin/python3 -I -c 'import seccomp'
compile_filter 2>&1 >/dev/null | tail -n 1 >"$logs/filter.log" ||
  { fail "the kernel-call filter could not be made: $(cat "$logs/filter.log")"; verdict; }
# Whether this machine lets bubblewrap make its namespaces and load the
# filter at all; a sandbox that fails on the root after this is the script's
# fault, not the machine's.
bwrap --ro-bind / / --unshare-pid --unshare-ipc --unshare-uts --unshare-net --die-with-parent true 2>/dev/null ||
  cannot "bubblewrap cannot make a sandbox here"
bwrap --ro-bind / / --unshare-pid --die-with-parent --seccomp 3 true 3< <(compile_filter) 2>/dev/null ||
  cannot "bubblewrap cannot load a seccomp filter here (bwrap --seccomp), which every step runs under"
[ -c /dev/net/tun ] || cannot "no /dev/net/tun here, which slirp4netns needs to give the root its network"
id_range || cannot "$no_range"
settled "making a sandbox"
/usr/bin/python3 -I -c "$mapper" "$id_base" "$pids" \
  bwrap --ro-bind / / --dev /dev --proc /proc --unshare-pid --unshare-net --die-with-parent --seccomp 3 true \
  3< <(compile_filter) 2>/dev/null ||
  cannot "bubblewrap cannot make a sandbox in a user namespace of host ids $id_base-$((id_base + 65535)) here"

# The host's Debian 12 sources: deb822 stanzas and one-line entries whose
# suite is bookworm or one of its -updates, -security or -backports, and that
# are signed by Debian's archive key (or name no key). Printed as one-line
# entries for the root's sources.list.
host_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    awk '$1 == "deb" {
      i = 2
      if ($2 ~ /^\[/) { opts = $2; while ($i !~ /\]$/) { i++; opts = opts " " $i } i++ } else opts = ""
      if ($(i + 1) !~ /^bookworm(-updates|-security|-backports)?$/) next
      if (opts ~ /signed-by=/ && opts !~ /debian-archive-keyring/) next
      line = "deb " $i " " $(i + 1)
      for (j = i + 2; j <= NF; j++) line = line " " $j
      print line
    }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    awk 'function flush(  n, s, u, i, j, suites, uris) {
        if (types ~ /(^| )deb( |$)/ && (key == "" || key ~ /debian-archive-keyring/) && enabled != "no") {
          n = split(suite, suites, " "); split(uri, uris, " ")
          for (i = 1; i <= n; i++)
            if (suites[i] ~ /^bookworm(-updates|-security|-backports)?$/)
              for (j in uris) print "deb " uris[j] " " suites[i] " " comp
        }
        types = suite = uri = comp = key = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { v = $0; sub(/^[^:]*:[ \t]*/, "", v); k = tolower($1) }
      k == "types:" { types = v } k == "uris:" { uri = v } k == "suites:" { suite = v }
      k == "components:" { comp = v } k == "signed-by:" { key = v } k == "enabled:" { enabled = tolower(v) }
      END { flush() }' "$f"
  done
}

# A half-made root and a root left by an earlier run that fell short (or was
# stopped) go first.
[ ! -e "$root" ] || say "removing the root an earlier run left"
remove "$fresh" && remove "$root" || { fail "$unremoved"; verdict; }

# The pristine root, made once.
if [ ! -s "$base" ]; then
  needs debootstrap command -v debootstrap
  sources="$(host_sources | awk '!seen[$0]++')"
  mirror="$(awk '$3 == "bookworm" { print $2; exit }' <<<"$sources")"
  [ -n "$mirror" ] || cannot "this machine's apt sources name no Debian 12 (bookworm) archive"
  say "making a minimal Debian 12 root from $mirror (once; kept as $base; log: $logs/debootstrap.log)"
  mkdir -p "$fresh"
  # From the new root as its working folder (given to mount as "." as it is,
  # not as a path), the namespace's own /tmp may hide whatever the host keeps
  # in /tmp, the new root included.
  if ! step debootstrap "$logs/debootstrap.log" 0 "${own_ns[@]}" sh -c 'cd "$1" &&
    mount -t tmpfs -o mode=1777 fresh-tmp /tmp && mkdir /tmp/root && mount --no-canonicalize --bind . /tmp/root &&
    TMPDIR=/tmp exec debootstrap --variant=minbase --include=git bookworm /tmp/root "$2"' sh "$fresh" "$mirror"; then
    tail -n 5 "$logs/debootstrap.log" | sed 's/^/   | /'
    remove "$fresh"
    cannot "debootstrap failed (see $logs/debootstrap.log)"
  fi
  rm -f "$fresh/etc/apt/sources.list.d/"*
  printf '%s\n' "$sources" >"$fresh/etc/apt/sources.list" || { fail "the new root has no /etc/apt"; verdict; }
  rm -rf "$fresh/var/cache/apt/archives/"*.deb "$fresh/var/lib/apt/lists/"*
  step "packing the root" "$logs/pack.log" 0 tar --numeric-owner -C "$fresh" -cf "$base.new" . &&
    mv "$base.new" "$base" || { fail "the root could not be packed (see $logs/pack.log)"; verdict; }
  remove "$fresh"
fi

say "unpacking a pristine root"
# Unpacked by the root's root (see id_base), so that its files have the
# sandbox's ids. Its device nodes are left out: each step gets a /dev of its
# own.
settled unpacking
mkdir -p "$root" && own_ids "$root" && mapped_cmd "$base" &&
  step "unpacking" "$logs/unpack.log" 0 "${mapped[@]}" tar --numeric-owner --exclude='./dev/?*' -C /tmp/root \
    -xpf - || cannot "the root could not be unpacked into $root (see $logs/unpack.log)"
# The root's only way out is slirp4netns's, whose resolver forwards to the
# host's (which may listen on the host's loopback, out of the root's reach).
rm -f -- "$root/etc/resolv.conf" && echo "nameserver 10.0.2.3" >"$root/etc/resolv.conf" &&
  own_ids "$root/etc/resolv.conf" || { fail "could not write the root's resolv.conf"; verdict; }
# The checkout's HEAD, committed work only, as a newcomer's clone would have it.
git init -q -b main "$root/root/kirna" && git -C "$root/root/kirna" fetch -q "$here" "$head" &&
  git -C "$root/root/kirna" checkout -q -B main FETCH_HEAD && own_ids "$root/root/kirna" ||
  { fail "could not clone $head into the root"; verdict; }
say "checkout $(git -C "$here" log -1 --format='%h %s' "$head")"

# From here on the host writes nothing into the root.
if ! in_root "adding a user" user root - 'useradd -m -s /bin/bash newcomer && cp -a kirna /home/newcomer/ &&
  chown -R newcomer:newcomer /home/newcomer/kirna'; then
  fail "could not add a user with a clone of the checkout (see $logs/user.log)"
  verdict
fi

say "a user who is not root: ./run"
in_root ./run not-root newcomer - 'cd kirna && ./run'
status=$?
if [ "$status" -eq 0 ]; then
  fail "./run as a user who is not root exited 0"
elif ! grep -q 'sudo apt-get update && sudo apt-get install' "$logs/not-root.log"; then
  fail "./run as a user who is not root did not print the apt-get line (status $status)"
fi

say "root: ./run -home /tmp/kirna-home -x /tmp/hello.lua"
mark=$SECONDS
in_root "./run -x" run root net "printf '%s\n' 'printh(\"hello from a fresh machine\")' >/tmp/hello.lua &&
  cd kirna && ./run -home /tmp/kirna-home -x /tmp/hello.lua"
status=$?
say "./run took $((SECONDS - mark)) s"
if [ "$status" -ne 0 ]; then
  fail "./run -x as root exited $status"
elif ! grep -qx 'hello from a fresh machine' "$logs/run.log"; then
  fail "./run -x as root did not print the cart's output"
fi
done_what="not root: told the apt-get line; root: ./run -x printed the cart's output"

if [ "$full" -eq 1 ]; then
  say "root: ./test"
  mark=$SECONDS
  traced=1
  status=0
  in_root ./test test root net 'cd kirna && ./test' || status=$?
  traced=0
  say "./test took $((SECONDS - mark)) s; the build folders:"
  [ "$status" -eq 0 ] || fail "./test as root exited $status"
  # Looked at inside the sandbox too. One du a folder: given all at once, du
  # counts a folder only once.
  in_root "the build folders" after-test root - 'cd kirna && for d in build build/*; do du -sh "$d"; done
    echo "files in the Desktop: $(find /root/Desktop -mindepth 1 2>/dev/null | wc -l)"'
  left="$(sed -n 's/^files in the Desktop: //p' "$logs/after-test.log" | tail -n 1)"
  [ "$left" = 0 ] || fail "./test left ${left:-an unknown number of} files in root's Desktop"
  done_what="$done_what; ./test passed; nothing in root's Desktop"
fi

# A root that passed is not kept; one that fell short stays for a look.
[ ${#verdict_fail[@]} -ne 0 ] || remove "$root" || fail "$unremoved"
verdict "$done_what"
