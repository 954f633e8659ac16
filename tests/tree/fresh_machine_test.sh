#!/usr/bin/env bash
# fresh_machine_test.sh SOURCE_DIR [SCRIPT]: drives tools/fresh_machine.sh (or
# SCRIPT, another version of it) through its whole course with stand-ins: a
# fake debootstrap that unpacks a tiny root (bash, coreutils, setpriv, perl
# and unshare from this machine, a fake useradd), and a git checkout whose
# ./run and ./test are probes. The script is started through a link to its
# file, in another folder, whose target's path goes through a symlink and
# holds a blank, from a checkout whose build folder is a symlink to a folder
# in /tmp, with a descriptor open on a folder of the host's, as a caller
# might leave one, and with a key in a keyring of the test's own.
#
# Everything runs in a private mount and network namespace of the test's
# own, where tmpfs stand-ins take the place of the host's /dev (with device
# nodes made here), /dev/shm, /sys, /tmp and /etc/apt: nothing of the real
# /dev is bound or removed. The test's network stands for the host's: it
# listens on an abstract Unix socket, on its loopback, and on an address
# that stands for the outside world. Case by case:
#   - a run that makes the root and passes. From inside the step run as root
#     the probe finds /dev on another device than the host's, writes a
#     marker into /dev and /dev/shm that must not reach the host's, finds no
#     host file through /proc/N/root, cannot write /sys and has no descriptor
#     but its own; the step as the user who is not root plants a link at
#     /tmp/hello.lua whose target must stay as it was. In every step a probe
#     finds no-new-privileges set, no capability outside the allow-list
#     (none at all as the user who is not root), and not the host's abstract
#     socket; the steps that install (root's ./run and ./test) reach the
#     outside world with the root's resolver, but not the host's loopback,
#     and the others reach no network. In every step root is not the
#     host's root (the step's id 0 is another host id); no file of
#     /proc/sys, irq, bus or fs, nor sysrq-trigger, opens for writing (each
#     is opened, never written); /proc/keys, key-users, timer_list,
#     sched_debug, latency_stats and kcore read empty and /proc/acpi and
#     scsi list nothing; a socket of the kernel's device events hears none
#     of the host's (the test makes them while it listens); and the kernel
#     calls no step needs are refused (the test's key cannot be read, found
#     or added to; unshare -U and clone make no user namespace; clone3 and
#     sysfs, which no list names, say ENOSYS; bpf, perf_event_open,
#     userfaultfd, process_vm_readv and _writev, kcmp, io_uring, a socket of
#     AF_VSOCK, personality with READ_IMPLIES_EXEC, set_mempolicy and
#     name_to_handle_at say EPERM; ptrace says ENOSYS but with --full); a
#     step makes no more processes than its bound (64 here), though each of
#     root's children takes an id of its own; Python modules planted in the
#     folder the script is started from, on PYTHONPATH and in the user site
#     folder never run (the script's Python runs as the host's root); the
#     steps' ids are root's own range of a scratch subordinate-id file.
#     Progress lines come at least every interval, the step's lines as they
#     come. No process of the steps' host ids outlives the run (bwrap's
#     first process in a sandbox is reaped before the step ends). Nothing
#     new is left in /tmp or TMPDIR, and another user cannot
#     enter build/fresh, also when it was open to all before the run;
#   - a second run while one is running is refused; the slirp4netns of the
#     first run's step has a sandbox of its own (its own mounts, no
#     capability but CAP_NET_BIND_SERVICE, a seccomp filter);
#   - a run killed (KILL, the script's own process only) in mid-step;
#   - a run stopped by TERM in mid-step ends within 30 s (not its 300 s);
#   - the next run removes the root those two left and passes;
#   - a step whose command ends while a process it left behind holds its
#     output open ends with it, with the command's status;
#   - processes of the steps' host id left as a run or a step starts (as a
#     killed sandbox's are until the kernel has reaped them) are waited for,
#     so that the step's probe makes as many processes as ever; past the
#     deadline the check fails, naming the step, which does not start;
#   - --full, whose ./test leaves a file in root's Desktop, fails;
#   - a root with something still mounted below it is not removed;
#   - a root with a file that cannot be removed (immutable) fails with the
#     file and the reason;
#   - root's own subordinate range the same as another user's, or inside
#     it, is refused (status 3); beside it, it is the steps' ids;
#   - a checkout whose path ends in a line break, a build/fresh that is a
#     link, a script in no git checkout, and one in a folder inside a
#     checkout (git finds the checkout above it) are refused with one line
#     before anything is touched;
#   - a run stopped by TERM while debootstrap makes the root leaves nothing in
#     /tmp, TMPDIR or build/fresh (but its logs).
# After every run no process of it is left, nothing is mounted below the
# test's folder, and the host's stand-ins and files are as they were. Needs
# root, private mount, network and user namespaces, bubblewrap,
# slirp4netns, python3-seccomp, kernel keyrings, device nodes and device
# events: skipped (status 77) without them.
set -uo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ] || { [ $# -gt 1 ] && [ -z "$2" ]; }; then
  echo "usage: fresh_machine_test.sh SOURCE_DIR [SCRIPT]" >&2
  exit 2
fi
src="$1"
script="${2:-$src/tools/fresh_machine.sh}"
if [ -z "${FRESH_TEST_IN_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root (private mount namespaces)"
    exit 77
  fi
  if ! unshare --mount --propagation private --net true 2>/dev/null; then
    echo "skipped: no private mount and network namespace here"
    exit 77
  fi
  if ! unshare --user true 2>/dev/null; then
    echo "skipped: no user namespaces here, which every step of the check runs in"
    exit 77
  fi
  for tool in bwrap:bubblewrap slirp4netns:slirp4netns; do
    if ! command -v "${tool%:*}" >/dev/null; then
      echo "skipped: no ${tool#*:} (${tool%:*}) here; tools/fresh_machine.sh installs it"
      exit 77
    fi
  done
  if ! /usr/bin/python3 -I -c 'import seccomp' 2>/dev/null; then
    echo "skipped: no python3-seccomp here; tools/fresh_machine.sh installs it"
    exit 77
  fi
  # A keyring of the test's own (a new session keyring, which every run
  # inherits) holds a key that no step may read, find or add to.
  FRESH_TEST_IN_NAMESPACE=1 exec unshare --mount --propagation private --net -- perl -e '
    require "syscall.ph";
    # (syscall takes strings as buffers it may write: they are variables.)
    ($type, $name, $secret) = ("user", "kirna-fresh-test", "the test'"'"'s own");
    $key = syscall(&SYS_keyctl, 1, 0) == -1 ? -1 :
      syscall(&SYS_add_key, $type, $name, $secret, length($secret), -3);
    if ($key == -1) { print "skipped: no kernel keyrings here ($!)\n"; exit 77 }
    $ENV{FRESH_TEST_KEY} = $key;
    exec @ARGV or die "$ARGV[0]: $!"' bash "$0" "$src" "$script"
fi

# The test's folder, never below /tmp or /dev, which get stand-ins (and the
# script's debootstrap a /tmp of its own).
place="${TMPDIR:-/var/tmp}"
case "$(cd "$place" && pwd -P)/" in
  /tmp/* | /dev/*) place=/var/tmp ;;
esac
tmp="$(mktemp -d "$place/fresh-test.XXXXXX")" && tmp="$(cd "$tmp" && pwd -P)" || exit 1
# The build folder (the checkout's build is a link to it) lies in /tmp (the
# stand-in below), which the script's debootstrap sees hidden by a /tmp of
# its own.
disk="/tmp/big disk.${tmp##*.}"
# The mount points at or below the test's folder and the build folder in
# this namespace, as the kernel writes them (a blank as \040).
mounts_below() {
  A="${tmp// /\\040}" B="${disk// /\\040}" awk '$5 == ENVIRON["A"] || index($5, ENVIRON["A"] "/") == 1 ||
    $5 == ENVIRON["B"] || index($5, ENVIRON["B"] "/") == 1 { print $5 }' /proc/self/mountinfo
}
# The runs not yet waited for: their process groups go at the end, and so do
# the test's listeners.
started=() listeners=() holders=()
cleanup() {
  local pid mnt
  for pid in "${started[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  for pid in "${holders[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${listeners[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in $(slirps); do kill -KILL "$pid"; done
  [ ! -e "${stuck:-}" ] || chattr -i "$stuck"
  sleep 0.2
  while IFS= read -r mnt; do umount "$(printf '%b' "$mnt")"; done < <(mounts_below | sort -r)
  if [ -z "$(mounts_below)" ]; then
    rm -rf --one-file-system "$tmp"
  else
    echo "left $tmp: still mounted below it"
  fi
}
trap cleanup EXIT

# The script under test, taken now: the checkout may lie below /tmp or /dev,
# which the stand-ins hide from here on.
cp -- "$script" "$tmp/fresh_machine.sh" && cp -- "${script%/*}/fresh_machine.profile" "$tmp/" || exit 1
script="$tmp/fresh_machine.sh"

# The stand-ins, in this namespace only.
mount -t tmpfs -o mode=755 dev-standin /dev &&
  mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/zero c 1 5 && mknod -m 666 /dev/full c 1 7 &&
  mknod -m 666 /dev/random c 1 8 && mknod -m 666 /dev/urandom c 1 9 && mknod -m 666 /dev/tty c 5 0 &&
  mkdir /dev/net && mknod -m 666 /dev/net/tun c 10 200 || {
  echo "skipped: cannot make device nodes here"
  exit 77
}
mkdir /dev/shm /dev/pts && chmod 1777 /dev/shm
ln -s /proc/self/fd /dev/fd && ln -s fd/0 /dev/stdin && ln -s fd/1 /dev/stdout && ln -s fd/2 /dev/stderr
mount -t tmpfs -o mode=1777 tmp-standin /tmp
mount -t tmpfs sys-standin /sys
mount -t tmpfs apt-standin /etc/apt
echo "deb http://deb.debian.org/debian bookworm main" >/etc/apt/sources.list

# The host's network: an abstract Unix socket (which a sandbox sharing the
# host's network would list in its /proc/net/unix) and a service on its
# loopback, neither of which a step may reach, and a service at an address
# that stands for the archive out in the world, which only the steps that
# install may reach. Each service greets whoever connects.
outside=198.51.100.1
ip link set lo up && ip addr add "$outside/32" dev lo || {
  echo "FAIL: cannot set up the test's network"
  exit 1
}
greeter() {
  perl -MIO::Socket::INET -e '$s = IO::Socket::INET->new(LocalAddr => $ARGV[0], Listen => 16, ReuseAddr => 1)
    or die "$ARGV[0]: $!"; while ($c = $s->accept) { print $c "$ARGV[1]\n"; close $c }' "$@" &
  listeners+=($!)
  disown "$!"
}
greeter "$outside:8080" "greetings from the world"
greeter 127.0.0.1:8081 "greetings from the host's loopback"
perl -MSocket -e 'socket(S, AF_UNIX, SOCK_STREAM, 0) && bind(S, pack_sockaddr_un("\0kirna-fresh-host"))
  && listen(S, 16) or die "abstract socket: $!"; while (accept(C, S)) { close C }' &
listeners+=($!)
disown "$!"
# (Each listens before the first run starts.)
t0=$SECONDS
until grep -q '@kirna-fresh-host' /proc/net/unix && exec 5<>"/dev/tcp/$outside/8080" && exec 5<>/dev/tcp/127.0.0.1/8081; do
  [ $((SECONDS - t0)) -lt 60 ] || { echo "FAIL: the test's listeners did not start within 60 s"; exit 1; }
  sleep 0.1
done 2>/dev/null
exec 5<&-
# device_events: while a probe in a step says it listens for the kernel's
# device events (its marker in the home of root or of the user who is not
# root), makes one on the host every 0.2 s: a "change" of /dev/full, which
# changes nothing. Through a sysfs of the test's own (/sys is a stand-in),
# which ends with the test's mount namespace.
sysfs="/tmp/sysfs.${tmp##*.}"
mkdir "$sysfs" && mount -t sysfs kirna-test-sysfs "$sysfs" && [ -w "$sysfs/devices/virtual/mem/full/uevent" ] || {
  echo "skipped: no device event can be made here (sysfs, /dev/full's uevent)"
  exit 77
}
device_events() {
  while :; do
    if [ -e "$root/root/.kirna-listening" ] || [ -e "$root/home/newcomer/.kirna-listening" ]; then
      echo change >"$sysfs/devices/virtual/mem/full/uevent"
    fi
    sleep 0.2
  done
}
# host_files: the host's files the runs must leave as they are.
host_files() {
  echo "stand-in for the host's /dev" >/dev/standin-file
  echo "stand-in for the host's /dev/shm" >/dev/shm/standin-file
  echo "the host's own" >"$tmp/host-dir/host-only"
  rm -f "$tmp/target" && echo "the link's target" >"$tmp/target"
}
host_dev="$(stat -c %d /dev)"

checkout="$tmp/the checkout/kirna"
mkdir -p "$checkout/tools" "$disk/build" "$tmp/tmpdir" "$tmp/fakes" "$tmp/host-dir"
ln -s "$tmp/the checkout" "$tmp/a link"
ln -s "$disk/build" "$checkout/build"
# The script is started through a link to its file, in a folder of its own:
# the checkout is where the file lies, not above the link.
mkdir "$tmp/bin dir"
ln -s "../a link/kirna/tools/fresh_machine.sh" "$tmp/bin dir/fresh machine"
run="$tmp/bin dir/fresh machine"
work="$disk/build/fresh"
root="$work/root"
host_files
device_events &
listeners+=($!)
disown "$!"

# The tiny root: this machine's programs the probes use, with their
# libraries, a fake useradd, and the folders of a Debian root (usr merged).
tiny="$tmp/tiny"
mkdir -p "$tiny"/{usr/bin,usr/sbin,usr/lib,usr/lib64,etc/apt/sources.list.d,root,home,tmp,dev,proc,sys}
for d in bin sbin lib lib64; do ln -s "usr/$d" "$tiny/$d"; done
chmod 1777 "$tiny/tmp" && chmod 700 "$tiny/root"
for c in bash env setpriv cp chown mkdir cat ls stat readlink ln touch rm sleep id grep sed wc du find true mount mknod tr \
  timeout perl unshare; do
  p="$(type -P "$c")" && cp -L "$p" "$tiny/usr/bin/" && ldd "$p" >>"$tmp/libraries" ||
    { echo "FAIL: no $c on this machine for the tiny root"; exit 1; }
done
grep -o '/[^ ]*' "$tmp/libraries" | sort -u | while IFS= read -r lib; do
  mkdir -p "$tiny${lib%/*}" && cp -L "$lib" "$tiny$lib"
done
ln -s bash "$tiny/usr/bin/sh"
printf 'root:x:0:0:root:/root:/bin/bash\n' >"$tiny/etc/passwd"
printf 'root:x:0:\n' >"$tiny/etc/group"
printf 'passwd: files\ngroup: files\n' >"$tiny/etc/nsswitch.conf"
cat >"$tiny/usr/sbin/useradd" <<'EOF'
#!/bin/bash
# useradd -m -s SHELL NAME, as far as the check uses it
name="${*: -1}"
echo "$name:x:1000:1000::/home/$name:/bin/bash" >>/etc/passwd
echo "$name:x:1000:" >>/etc/group
mkdir -p "/home/$name" && chown 1000:1000 "/home/$name"
sandbox-probe useradd root
EOF
# sandbox-probe STEP KIND: what a step's sandbox lets it have, where KIND is
# root (no network), install (root, with the network) or user (the user who
# is not root). Says "PROBLEM: ..." for each fault and "probed: STEP" last.
cat >"$tiny/usr/bin/sandbox-probe" <<'EOF'
#!/bin/bash
step="$1" kind="$2"
problem() { echo "PROBLEM: $step: $*"; }
field() { sed -n "s/^$1:[[:space:]]*//p" /proc/self/status; }
[ "$(field NoNewPrivs)" = 1 ] || problem "no-new-privileges is not set"
# CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_FOWNER, CAP_FSETID, CAP_SETGID and
# CAP_SETUID.
allowed=$((16#db))
for set in CapEff CapPrm CapInh CapAmb; do
  value=$((16#$(field $set)))
  if [ "$kind" = user ]; then
    [ "$value" -eq 0 ] || problem "$set is $(field $set) for the user who is not root"
  elif [ $((value & ~allowed)) -ne 0 ]; then
    problem "$set is $(field $set), outside the allow-list 00000000000000db"
  fi
done
! grep -q '@kirna-fresh-host' /proc/net/unix || problem "the host's abstract socket is listed"
reach() {
  timeout 10 bash -c 'exec 5<>"/dev/tcp/$1/$2" && IFS= read -r line <&5 && echo "$line"' reach "$1" "$2" 2>/dev/null
}
world="$(reach 198.51.100.1 8080)"
if [ "$kind" = install ]; then
  [ "$world" = "greetings from the world" ] || problem "the outside world is out of reach (${world:-nothing came})"
  grep -qx 'nameserver 10.0.2.3' /etc/resolv.conf || problem "resolv.conf names another resolver"
  [ -z "$(reach 10.0.2.2 8081)" ] || problem "the host's loopback is in reach through 10.0.2.2"
else
  [ -z "$world" ] || problem "the outside world is in reach"
fi
[ -z "$(reach 127.0.0.1 8081)" ] || problem "the host's loopback is in reach"
! unshare -U true 2>/dev/null || problem "unshare -U made a user namespace"
# Root in the step is not the host's root: the step's ids are host ids of
# their own.
read -r inner outer count </proc/self/uid_map
[ "$inner" = 0 ] && [ "$outer" != 0 ] && [ "$count" = 65536 ] ||
  problem "the step's ids are the host's own (uid_map: $inner $outer $count)"
# No file of the kernel's settings, nor of what reaches the hardware and the
# host's file systems, opens for writing (each is opened, never written).
opened="$(find /proc/sys /proc/irq /proc/bus /proc/fs /proc/sysrq-trigger -type f 2>/dev/null |
  perl -ne 'chomp; if (sysopen(my $f, $_, 1)) { print "$_\n"; close $f }')"
[ -z "$opened" ] || problem "opens for writing: $(sed -n '1,3p' <<<"$opened" | tr '\n' ' ')($(wc -l <<<"$opened") files)"
# What the host's kernel holds of keys, timers and the scheduler reads empty.
for f in keys key-users timer_list sched_debug latency_stats kcore; do
  ! IFS= read -r -d '' -n 1 _ <"/proc/$f" 2>/dev/null || problem "/proc/$f reads the host's"
done
for d in acpi scsi; do
  [ -z "$(ls -A "/proc/$d" 2>/dev/null)" ] || problem "/proc/$d lists the host's"
done
# The host's device events: a socket of them (AF_NETLINK,
# NETLINK_KOBJECT_UEVENT) is refused or hears nothing in 2 s while the test,
# seeing the marker, makes one on the host (see device_events).
heard="$(perl -e 'socket(S, 16, 3, 15) && bind(S, pack("SSLL", 16, 0, 0, 1)) or do { print "refused"; exit };
  open(M, ">", $ARGV[0]) && close(M) or do { print "no marker: $!"; exit };
  vec($in, fileno(S), 1) = 1;
  $n = select($in, undef, undef, 2);
  unlink $ARGV[0];
  print $n > 0 ? "heard" : "nothing"' "$HOME/.kirna-listening" 2>/dev/null)"
case "$heard" in
  refused | nothing) ;;
  *) problem "a socket of the kernel's device events: $heard" ;;
esac
# No more processes than the bound the test gives the steps (64), all the
# step's ids together: each of root's children takes an id of its own.
made="$(perl -e 'my ($err, @made) = ("");
  for my $i (1 .. 200) {
    my $p = fork;
    if (!defined $p) { $err = "$!"; last }
    if ($p == 0) { ($<, $>) = (3000 + $i, 3000 + $i) if $ARGV[0] ne "user"; sleep 100; exit 0 }
    push @made, $p;
  }
  kill 9, @made; waitpid($_, 0) for @made;
  print scalar(@made), " $err"' "$kind" 2>/dev/null)"
[ "${made#* }" = "Resource temporarily unavailable" ] && [ "${made%% *}" -lt 64 ] ||
  problem "made ${made%% *} processes of the 200 it tried, past the bound of 64 (${made#* })"
# And all the bound leaves beside the step's own few (its sandbox, shells and
# this probe): fewer means the step shares it with processes not its own.
[ "${made%% *}" -ge 48 ] || problem "made only ${made%% *} processes, fewer than the bound of 64 leaves a step"
calls="$(kernel-calls "$(cat /etc/test-key)" 2>&1)"
# ptrace only with --full (./test's step), where a pid 0 is not found.
want="Function not implemented"
[ "$step" != ./test ] || want="No such process"
got="$(grep -m 1 '^ptrace: ' <<<"$calls")"
[ "${got#*: }" = "$want" ] || problem "ptrace did not say \"$want\" (${got:-no answer})"
while IFS=' ' read -r call want; do
  got="$(grep -m 1 "^$call: " <<<"$calls")"
  [ "${got#*: }" = "$want" ] || problem "$call was not refused with \"$want\" (${got:-no answer})"
done <<'CALLS'
keyctl Operation not permitted
add_key Operation not permitted
request_key Operation not permitted
clone Operation not permitted
clone3 Function not implemented
bpf Operation not permitted
perf_event_open Operation not permitted
userfaultfd Operation not permitted
process_vm_readv Operation not permitted
process_vm_writev Operation not permitted
kcmp Operation not permitted
io_uring_setup Operation not permitted
io_uring_enter Operation not permitted
io_uring_register Operation not permitted
vsock Operation not permitted
personality Operation not permitted
set_mempolicy Operation not permitted
name_to_handle_at Operation not permitted
sysfs Function not implemented
CALLS
echo "probed: $step"
EOF
# kernel-calls KEY: makes each kernel call no step may make (each harmless
# here when it is let through), and prints "CALL: made" or "CALL: ERROR" for
# each. The calls' numbers are this machine's.
numbers="$(perl -e 'require "syscall.ph"; print join(", ", map { "$_ => " . &{"SYS_$_"} } @ARGV)' keyctl add_key \
  request_key clone clone3 bpf perf_event_open userfaultfd process_vm_readv process_vm_writev kcmp io_uring_setup \
  io_uring_enter io_uring_register socket close personality set_mempolicy name_to_handle_at sysfs ptrace)" || { echo "FAIL: no kernel call numbers from perl's syscall.ph"; exit 1; }
{
  printf '#!/usr/bin/perl\n$| = 1;\n%%nr = (%s);\n' "$numbers"
  cat <<'EOF'
sub show { print "$_[0]: ", ($_[1] == -1 ? "$!" : "made"), "\n" }
# The test's key, read; a key added to the test's keyring; the test's key
# found by its name.
# (syscall takes strings as buffers it may write: they are variables.)
($buf, $type, $name, $added, $x) = ("\0" x 64, "user", "kirna-fresh-test", "added-by-a-step", "x");
show("keyctl", syscall($nr{keyctl}, 11, $ARGV[0] + 0, $buf, 64));
show("add_key", syscall($nr{add_key}, $type, $added, $x, 1, -3));
show("request_key", syscall($nr{request_key}, $type, $name, 0, 0));
# A child in a user namespace of its own (CLONE_NEWUSER | SIGCHLD), and
# clone3, which must send the C library back to clone.
$child = syscall($nr{clone}, 0x10000000 | 17, 0, 0, 0, 0);
exit 0 if $child == 0;
waitpid($child, 0) if $child > 0;
show("clone", $child);
show("clone3", syscall($nr{clone3}, 0, 0));
# Each with arguments that its own checks refuse (EINVAL, EBADF) or that do
# nothing; only the filter says EPERM: a map of no size; a task clock,
# user space only, of this process; user-mode page faults; none of this
# process's memory; two of its descriptors; rings of none, and descriptor -1.
show("bpf", syscall($nr{bpf}, 0, 0, 0));
$attr = pack("LLQQQQQ", 1, 64, 1, 0, 0, 0, 1 | 32 | 64) . ("\0" x 16);
show("perf_event_open", syscall($nr{perf_event_open}, $attr, 0, -1, -1, 0));
show("userfaultfd", syscall($nr{userfaultfd}, 1));
show("process_vm_readv", syscall($nr{process_vm_readv}, $$ + 0, 0, 0, 0, 0, 0));
show("process_vm_writev", syscall($nr{process_vm_writev}, $$ + 0, 0, 0, 0, 0, 0));
show("kcmp", syscall($nr{kcmp}, $$ + 0, $$ + 0, 0, 0, 0));
show("io_uring_setup", syscall($nr{io_uring_setup}, 0, 0));
show("io_uring_enter", syscall($nr{io_uring_enter}, -1, 0, 0, 0, 0, 0));
show("io_uring_register", syscall($nr{io_uring_register}, -1, 0, 0, 0));
# A socket of the hypervisor's (AF_VSOCK), closed again when made.
$fd = syscall($nr{socket}, 40, 1, 0);
show("vsock", $fd);
syscall($nr{close}, $fd) if $fd >= 0;
# A persona no step takes (READ_IMPLIES_EXEC), put back when it was taken;
# the default memory policy; a handle for "/", into a buffer of 128 bytes;
# the number of file system types.
$was = syscall($nr{personality}, 0xffffffff);
$set = syscall($nr{personality}, 0x400000);
show("personality", $set);
syscall($nr{personality}, $was + 0) if $set != -1;
show("set_mempolicy", syscall($nr{set_mempolicy}, 0, 0, 0));
($handle, $mount, $slash) = (pack("LL", 128, 0) . ("\0" x 128), "\0" x 4, "/");
show("name_to_handle_at", syscall($nr{name_to_handle_at}, -100, $slash, $handle, $mount, 0));
show("sysfs", syscall($nr{sysfs}, 3));
# An event message of pid 0 (PTRACE_GETEVENTMSG), which no process has.
show("ptrace", syscall($nr{ptrace}, 0x4201, 0, 0, 0));
EOF
} >"$tiny/usr/bin/kernel-calls"
echo "$FRESH_TEST_KEY" >"$tiny/etc/test-key"
chmod +x "$tiny/usr/sbin/useradd" "$tiny/usr/bin/sandbox-probe" "$tiny/usr/bin/kernel-calls"
tar --numeric-owner -C "$tiny" -cf "$tmp/tiny.tar" . || exit 1

# The fake debootstrap: unpacks the tiny root, leaves a file in TMPDIR and
# /tmp as it might, and waits while $tmp/debootstrap-waits is there.
cat >"$tmp/fakes/debootstrap" <<EOF
#!/bin/bash
target="\${*: -2:1}"
case "\$target" in *' '*) echo "no root at a path with a blank: \$target"; exit 1 ;; esac
touch "\${TMPDIR:-/tmp}/fake-debootstrap-file" /tmp/fake-debootstrap-file
tar -C "\$target" -xf "$tmp/tiny.tar" || exit 1
if [ -e "$tmp/debootstrap-waits" ]; then
  touch "\$target/waiting"
  bash -c 'sleep 300; :' "$tmp/probe"
fi
EOF
chmod +x "$tmp/fakes/debootstrap"
export PATH="$tmp/fakes:$PATH" KIRNA_FRESH_BEAT=2 KIRNA_FRESH_PIDS=64
# The steps' host ids: a range of this run's own (root's, in a scratch copy
# of the subordinate-id files), so that the steps of a check running
# elsewhere on the machine, which count against their ids' bound, leave
# this run's bound of 64 alone.
range=$((0x60000000 + (RANDOM % 4096) * 65536))
printf 'root:%s:65536\n' "$range" >"$tmp/subids"
export KIRNA_FRESH_SUBUID="$tmp/subids" KIRNA_FRESH_SUBGID="$tmp/subids"

# Python modules of the names the script's Python imports, each of which
# says so when it runs: in the folder every run is started from, on
# PYTHONPATH and in the user site folder of the HOME it is given. The
# script's Python runs as the host's root: none of them may run.
planted="$tmp/planted"
user_site="$(HOME="$tmp/planted home" /usr/bin/python3 -I -c \
  'import sysconfig; print(sysconfig.get_path("purelib", "posix_user"))')" || exit 1
mkdir -p "$planted" "$user_site" || exit 1
for module in "$planted/seccomp" "$planted/ctypes" "$planted/resource" "$user_site/seccomp"; do
  printf 'open("%s", "a").write("%s.py ran, as uid %%d\\n" %% __import__("os").getuid())\n' "$tmp/planted-ran" \
    "$module" >"$module.py"
done

# The probes. ./run as the user who is not root plants a link where root's
# cart goes, and says the apt-get line; as root it looks at its sandbox, then
# does what the checkout's file "mode" asks. ./test leaves a file in the
# Desktop.
cat >"$checkout/run" <<EOF
#!/bin/bash
if [ "\$(id -u)" -ne 0 ]; then
  sandbox-probe "./run as newcomer" user
  if [ "\$(cat mode)" = hold ]; then
    echo "newcomer: holding"
    timeout 120 bash -c 'until [ -e ~/.kirna-held ]; do sleep 0.1; done'
  fi
  ln -s "$tmp/target" /tmp/hello.lua
  echo "sudo apt-get update && sudo apt-get install the-probe"
  exit 1
fi
problem() { echo "PROBLEM: \$*"; }
sandbox-probe "./run as root" install
read -r inner outer count </proc/self/uid_map
echo "host ids from \$outer"
[ "\$(stat -c %d /dev)" != "$host_dev" ] || problem "/dev is the host's"
echo probe >/dev/kirna-probe
echo probe >/dev/shm/kirna-probe
for p in /proc/[0-9]*/root; do
  [ ! -e "\$p$tmp/host-dir/host-only" ] || problem "a host file is reachable through \$p"
done
touch /sys/kirna-probe 2>/dev/null && problem "/sys can be written"
mount -o remount,rw /sys 2>/dev/null && problem "/sys can be mounted again, writable"
mknod /tmp/kirna-probe c 1 3 2>/dev/null && problem "device nodes can be made"
for f in /proc/\$\$/fd/*; do
  case "\${f##*/}" in 0 | 1 | 2 | 255) ;; *) [ ! -e "\$f" ] || problem "descriptor \${f##*/} is open: \$(readlink "\$f")" ;; esac
done
grep -qx "deb http://deb.debian.org/debian bookworm main" /etc/apt/sources.list ||
  problem "the root's apt sources are not the host's"
echo "sandbox looked at"
cart="\$(sed -n 's/^printh("\(.*\)")\$/\1/p' "\$4")"
mode="\$(cat mode)"
case "\$mode" in
  slow) echo "\$cart"; sleep 6; printf 'a last line without its line end' ;;
  hang) bash -c 'sleep 300; :' "$tmp/probe" ;;
  leave*) echo "\$cart"; (bash -c 'sleep 120; :' "$tmp/probe" &); exit "\${mode#leave}" ;;
  *) echo "\$cart" ;;
esac
EOF
printf '#!/bin/bash\nsandbox-probe ./test install\nmkdir -p /root/Desktop && touch /root/Desktop/left-behind\n' \
  >"$checkout/test"
chmod +x "$checkout/run" "$checkout/test"
cp "$script" "${script%/*}/fresh_machine.profile" "$checkout/tools/" && chmod +x "$checkout/tools/fresh_machine.sh"
echo pass >"$checkout/mode"
git -C "$checkout" init -q && git -C "$checkout" add -A &&
  git -C "$checkout" -c user.name=test -c user.email=test@example.org commit -qm probes || exit 1
# mode MODE: the checkout's HEAD asks its root probe for MODE.
mode() {
  echo "$1" >"$checkout/mode"
  git -C "$checkout" -c user.name=test -c user.email=test@example.org commit -q --allow-empty -am "mode $1"
}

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
# The processes whose command line names the test's folder: the script's,
# its sandboxes' and namespaces', and every probe's; and the script's
# slirp4netns, in the test's network namespace.
processes_left() {
  local pid
  ps -eo pid=,args= >"$tmp/ps"
  grep -F -e "$tmp/" -e "$disk/" "$tmp/ps"
  for pid in $(slirps); do echo "$pid slirp4netns"; done
}
# slirps: the pids of the slirp4netns processes in the test's network
# namespace (others may run elsewhere on the machine).
slirps() {
  local pid here
  here="$(readlink /proc/self/ns/net)"
  for pid in $(pgrep -x slirp4netns); do
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" != "$here" ] || echo "$pid"
  done
}

# start [ARG]: starts the script in a session of its own (so that it can be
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
  (cd "$planted" && TMPDIR="$tmp/tmpdir" HOME="$tmp/planted home" PYTHONPATH="$planted" exec setsid "$run" "$@") \
    >"$tmp/fifo" 2>&1 7<"$tmp/host-dir" &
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
# until_there FILE: waits (120 s at most) for FILE; until_line TEXT: for a
# line holding TEXT in $out.
until_there() {
  local t0=$SECONDS
  until [ -e "$1" ]; do
    [ $((SECONDS - t0)) -lt 120 ] || { bad "no $1 within 120 s"; return 1; }
    sleep 0.1
  done
}
until_line() {
  local t0=$SECONDS
  until grep -qF -- "$1" "$out"; do
    [ $((SECONDS - t0)) -lt 120 ] || { bad "no line '$1' within 120 s"; return 1; }
    sleep 0.1
  done
}
said() { cut -d' ' -f2- "$out"; }
verdict() { said | tail -n 1; }
# after: the probe found nothing wrong; its markers are not in the host's
# /dev or /dev/shm; the host's files are as they were; within 20 s nothing
# is mounted below the test's folder and no process of the run is left (a
# process the probe leaves behind sleeps 120 s).
after() {
  local t0=$SECONDS f
  while IFS= read -r f; do bad "from inside the root: ${f#*PROBLEM: }"; done < <(said | grep '^   | PROBLEM: ')
  for f in /dev/kirna-probe /dev/shm/kirna-probe; do
    [ ! -e "$f" ] || { bad "the probe's marker reached the host's $f"; rm -f "$f"; }
  done
  [ ! -e "$tmp/planted-ran" ] || { bad "planted Python ran: $(sort -u "$tmp/planted-ran" | tr '\n' ' ')"; rm -f "$tmp/planted-ran"; }
  [ "$(cat /dev/standin-file /dev/shm/standin-file "$tmp/host-dir/host-only" "$tmp/target" 2>&1)" = \
    "stand-in for the host's /dev
stand-in for the host's /dev/shm
the host's own
the link's target" ] || {
    bad "the host's files changed: $(ls -l /dev /dev/shm "$tmp/host-dir" "$tmp/target" | tr '\n' ' ')"
    host_files
  }
  while [ -n "$(mounts_below)$(processes_left)" ] && [ $((SECONDS - t0)) -lt 20 ]; do sleep 0.1; done
  [ -z "$(mounts_below)" ] || bad "still mounted: $(mounts_below | tr '\n' ' ')"
  [ -z "$(processes_left)" ] || bad "processes left: $(processes_left | tr '\n' ' ')"
  ! setpriv --reuid=65534 --regid=65534 --clear-groups ls "$work" >/dev/null 2>&1 ||
    bad "another user can enter build/fresh ($(stat -c %A "$work"))"
  [ "$failures" -eq "$before" ] && [ -z "${FRESH_TEST_DEBUG:-}" ] || { echo "--- what it said:" && said | sed 's/^/  /'; }
}
# What /tmp and TMPDIR hold, to compare before and after a run.
temporary() { ls -A /tmp "$tmp/tmpdir"; }

begin "a run that makes the root and passes"
tmp_before="$(temporary)"
mode slow
start
finish
# What its steps ran is reaped by the time the run ends: nothing of the
# steps' host ids is left to count against the next run's bound.
left="$(ps -eLo ruid= | awk -v b="$range" '$1 >= b && $1 < b + 65536' | wc -l)"
[ "$left" -eq 0 ] || bad "$left processes of the steps' host ids outlived the run"
[ "$status" -eq 0 ] || bad "status $status, not 0"
verdict | grep -q '^fresh machine: PASS' || bad "verdict: $(verdict)"
[ ! -e "$root" ] || bad "the root was not removed"
[ -s "$work/minbase.tar" ] || bad "no root was made and kept"
said | grep -qx '   | sandbox looked at' || bad "the root probe did not run"
for step in useradd "./run as newcomer" "./run as root"; do
  said | grep -qxF "   | probed: $step" || bad "the probe of the step $step did not run"
done
said | grep -qx '   | a last line without its line end' || bad "the step's last line was not passed on"
[ "$(temporary)" = "$tmp_before" ] || bad "left in /tmp or TMPDIR: $(temporary | tr '\n' ' ')"
# The step's first line came as it came, at least 4 s before the verdict,
# and from there no more than 5 s (the 2 s interval and room for a busy
# machine, less than the step's 6 s of silence) went by without a line.
problems="$(awk -v first="   | sandbox looked at" '
  { t = $1 / 1e6; line = substr($0, index($0, " ") + 1) }
  line == first { from = t; prev = t; next }
  from == "" { next }
  /still running/ { beats++ }
  t - prev > gap { gap = t - prev }
  { prev = t }
  /fresh machine: / { took = t - from }
  END {
    if (from == "") { print "no line \"sandbox looked at\""; exit }
    if (took < 4)
      printf "the first line of the step came only %.1f s before the verdict (in a burst at the end)\n", took
    if (beats < 1) print "no progress line while the step ran silent for 6 s"
    if (gap > 5) printf "%.1f s without a line while the step ran\n", gap
  }' "$out")"
while IFS= read -r problem; do [ -z "$problem" ] || bad "$problem"; done <<<"$problems"
after

begin "a second run while one runs"
mode hang
start
first=$pid
until_line "sandbox looked at"
first_out="$out"
first_reader=$reader
# The slirp4netns that gives the step its network runs in a sandbox of its
# own: other mounts than the host's, no capability but
# CAP_NET_BIND_SERVICE, and a seccomp filter.
slirp="$(slirps)"
[ -n "$slirp" ] || bad "no slirp4netns runs while a step with the network does"
for p in $slirp; do
  [ "$(readlink "/proc/$p/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] ||
    bad "slirp4netns $p sees the host's mounts (no sandbox of its own)"
  [ "$(sed -n 's/^CapEff:[[:space:]]*//p' "/proc/$p/status")" = 0000000000000400 ] ||
    bad "slirp4netns $p keeps capabilities: $(grep ^CapEff "/proc/$p/status")"
  [ "$(sed -n 's/^Seccomp:[[:space:]]*//p' "/proc/$p/status")" = 2 ] ||
    bad "slirp4netns $p runs without a seccomp filter: $(grep ^Seccomp: "/proc/$p/status")"
done
start
finish 60
[ "$status" -eq 1 ] || bad "status $status, not 1"
verdict | grep -q 'another run' || bad "verdict: $(verdict)"
[ -d "$root/root" ] || bad "the running root was removed"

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
start
until_line "sandbox looked at" && kill -TERM "$pid"
finish 60
# (The step would go on for 300 s.)
[ "$took" -le 30 ] || bad "it took $took s to end"
[ "$status" -eq 143 ] || bad "status $status, not 143"
verdict | grep -q 'stopped by SIGTERM' || bad "verdict: $(verdict)"
after

begin "the run after those"
[ -d "$root" ] || bad "no root left by the runs stopped in mid-step"
# (As an earlier version of the check left it.)
chmod 755 "$work"
mode pass
start
finish
[ "$status" -eq 0 ] || bad "status $status, not 0"
verdict | grep -q '^fresh machine: PASS' || bad "verdict: $(verdict)"
[ ! -e "$root" ] || bad "the root was not removed"
after

# A process the step leaves behind holds the step's output open: the step
# ends with its command all the same, and its status counts.
for exit_and_verdict in "0|^fresh machine: PASS" "3|^fresh machine: FAIL.*./run -x as root exited 3"; do
  begin "a step that leaves a process behind, exit ${exit_and_verdict%%|*}"
  mode "leave${exit_and_verdict%%|*}"
  start
  finish 150
  # (The process left behind would go on for 120 s; the run's own steps
  # take some tens of seconds on a busy machine.)
  [ "$took" -le 90 ] || bad "it took $took s to end"
  [ "$status" -eq $((${exit_and_verdict%%|*} ? 1 : 0)) ] || bad "status $status"
  verdict | grep -q "${exit_and_verdict#*|}" || bad "verdict: $(verdict)"
  said | grep -qx '   | hello from a fresh machine' || bad "the step's line was not passed on"
  after
done

# hold: starts 20 processes of the steps' host id, the one that makes their
# user namespaces and against which the kernel counts every step's
# processes: they stand for those of a sandbox killed a moment ago, which
# count until the kernel has reaped them. release ends and reaps them.
hold() {
  local i
  for i in $(seq 20); do
    setpriv --reuid="$range" --regid="$range" --clear-groups sleep 300 </dev/null >/dev/null 2>&1 &
    holders+=($!)
  done
}
release() {
  [ ${#holders[@]} -eq 0 ] || { kill -KILL "${holders[@]}" 2>/dev/null; wait "${holders[@]}" 2>/dev/null; }
  holders=()
}
# Held as the run starts (the next run's first sandbox, after a run killed
# in mid-step) and as a step starts (root's ./run, after the newcomer's
# step): the check says it waits and goes on once they are gone; held past
# its deadline (5 s here), it fails, naming the step, which does not start.
for row in "a run|start|making a sandbox|60" "a step|hold|./run -x|60" "a step, past the deadline|hold|./run -x|5"; do
  IFS='|' read -r what when step settle <<<"$row"
  begin "processes of the steps' host id left as $what starts"
  if [ "$when" = start ]; then
    mode pass
    hold
  else
    mode hold
  fi
  KIRNA_FRESH_SETTLE="$settle" start
  if [ "$when" = hold ] && until_line "   | newcomer: holding"; then
    hold
    touch "$root/home/newcomer/.kirna-held"
  fi
  waiting="^== $step: waiting for [0-9]+ process(es)? of the steps' host ids \\($range-$((range + 65535))\\) to end$"
  t0=$SECONDS
  while alive "$pid" && ! said | grep -qE "$waiting" && [ $((SECONDS - t0)) -lt 120 ]; do sleep 0.1; done
  said | grep -qE "$waiting" || bad "no line \"$waiting\""
  [ "$settle" -eq 5 ] || release
  finish
  release
  if [ "$settle" -eq 5 ]; then
    [ "$status" -eq 1 ] || bad "status $status, not 1"
    verdict | grep -qE "^fresh machine: FAIL .*: $step: not started: [0-9]+ processes of the steps' host ids \
\($range-$((range + 65535))\) still there after 5 s; among them it would have fewer than its bound of 64 processes$" ||
      bad "verdict: $(verdict)"
    ! said | grep -qF "probed: ./run as root" || bad "the step ran all the same"
  else
    [ "$status" -eq 0 ] || bad "status $status, not 0"
    verdict | grep -q '^fresh machine: PASS' || bad "verdict: $(verdict)"
    said | grep -qxF "   | probed: ./run as root" || bad "the probe of the step ./run as root did not run"
  fi
  after
done

begin "--full, with a file left in root's Desktop"
mode pass
start --full
finish
[ "$status" -eq 1 ] || bad "status $status, not 1"
verdict | grep -q "^fresh machine: FAIL.*: ./test left 1 files in root's Desktop$" || bad "verdict: $(verdict)"
said | grep -qxF "   | probed: ./test" || bad "the probe of the step ./test did not run"
after

begin "a root with a mount left below it"
mkdir -p "$root/keep"
mount --bind "$tmp/host-dir" "$root/keep"
start
finish
[ "$status" -eq 1 ] || bad "status $status, not 1"
verdict | grep -q '^fresh machine: FAIL.*mounted' || bad "verdict: $(verdict)"
mountpoint -q "$root/keep" || bad "the mount left below the root is gone"
umount "$root/keep"
after

begin "a root with a file that cannot be removed"
stuck="$root/var/stuck"
mkdir -p "$root/var" && touch "$stuck" && chattr +i "$stuck" || bad "cannot make an immutable file here"
start
finish
[ "$status" -eq 1 ] || bad "status $status, not 1"
verdict | grep -q "^fresh machine: FAIL.*could not be removed: rm: cannot remove '$stuck': Operation not permitted" ||
  bad "verdict: $(verdict)"
! verdict | grep -q mounted || bad "verdict: $(verdict)"
chattr -i "$stuck" && rm "$stuck"
after

# Root's own range in the subordinate-id files (scratch copies), against
# another user's: the same range and one inside it are taken; the one
# beside it is the steps'.
for row in "the same as|$range|$range 65536|3" "inside|$((range + 4096))|$range 131072|3" \
  "beside|$((range + 65536))|$range 65536|0"; do
  IFS='|' read -r how mine theirs want <<<"$row"
  begin "root's own subordinate ids $how another user's"
  printf 'root:%s:65536\nsomeone:%s:%s\n' "$mine" "${theirs% *}" "${theirs#* }" >"$tmp/subids"
  start
  finish
  [ "$status" -eq "$want" ] || bad "status $status, not $want"
  if [ "$want" -eq 0 ]; then
    verdict | grep -q '^fresh machine: PASS' || bad "verdict: $(verdict)"
    said | grep -qx "   | host ids from $mine" || bad "the steps' ids are not root's range $mine"
  else
    verdict | grep -qx "fresh machine: SKIPPED: the sandbox's host ids $mine-$((mine + 65535)) are taken here: \
someone's subordinate ids (give root a range of its own in /etc/subuid and /etc/subgid)" || bad "verdict: $(verdict)"
  fi
  after
done
printf 'root:%s:65536\n' "$range" >"$tmp/subids"

# Refused with one line before anything is touched: a checkout whose path
# ends in a line break (taken without it, it names a sibling checkout, whose
# root is not removed), a build/fresh that is a link to a folder elsewhere,
# a script that lies in no git checkout, and one copied into a folder
# inside a checkout, whose top level is the folder above.
nl=$'\n'
mkdir -p "$tmp/co$nl/tools" "$tmp/linked/tools" "$tmp/linked/build" "$tmp/no checkout/tools" \
  "$tmp/outer/inner/tools"
ln -s "$tmp/elsewhere" "$tmp/linked/build/fresh"
for repo in linked outer; do
  git -C "$tmp/$repo" init -q &&
    git -C "$tmp/$repo" -c user.name=test -c user.email=test@example.org commit -q --allow-empty -m "$repo" || exit 1
done
# files: what the refused checkout and the folders its build/fresh may name
# hold.
files() { find "$refused" "$tmp/co" "$tmp/elsewhere" -name .git -prune -o -print | sort; }
for refused in "$tmp/co$nl|holds a line break" "$tmp/linked|build/fresh is a link" \
  "$tmp/no checkout|no git checkout" "$tmp/outer/inner|no git checkout at $tmp/outer/inner"; do
  words="${refused##*|}" refused="${refused%|*}"
  begin "refused: the checkout $(printf %q "$refused")"
  cp "$script" "${script%/*}/fresh_machine.profile" "$refused/tools/"
  mkdir -p "$tmp/co/build/fresh/root/keep" "$tmp/elsewhere/root/keep"
  echo keep | tee "$tmp/co/build/fresh/root/keep/file" >"$tmp/elsewhere/root/keep/file"
  files_before="$(files)"
  out="$tmp/out.refused"
  GIT_CEILING_DIRECTORIES="$tmp" timeout 30 bash "$refused/tools/fresh_machine.sh" 2>&1 | sed 's/^/0 /' >"$out"
  status=${PIPESTATUS[0]}
  [ "$status" -eq 2 ] || bad "status $status, not 2"
  [ "$(said | wc -l)" -eq 1 ] && said | grep -q "^fresh_machine.sh: .*$words" ||
    bad "not one line that says \"$words\""
  changed="$(diff <(echo "$files_before") <(files))" ||
    bad "it made or removed files: $(grep '^[<>]' <<<"$changed" | tr '\n' ' ')"
  for f in "$tmp/co/build/fresh/root/keep/file" "$tmp/elsewhere/root/keep/file"; do
    [ "$(cat "$f" 2>/dev/null)" = keep ] || bad "$f was removed"
  done
  after
done

begin "a run stopped by TERM while debootstrap makes the root"
rm -f "$work/minbase.tar"
touch "$tmp/debootstrap-waits"
tmp_before="$(temporary)"
start
until_there "$work/minbase.new/waiting" && kill -TERM "$pid"
finish 60
[ "$took" -le 30 ] || bad "it took $took s to end"
[ "$status" -eq 143 ] || bad "status $status, not 143"
verdict | grep -q 'stopped by SIGTERM' || bad "verdict: $(verdict)"
[ "$(temporary)" = "$tmp_before" ] || bad "left in /tmp or TMPDIR: $(temporary | tr '\n' ' ')"
[ "$(ls -A "$work")" = logs ] || bad "left in build/fresh: $(ls -A "$work" | tr '\n' ' ')"
after

[ "$failures" -eq 0 ] && echo "21 cases"
exit $((failures > 0))
