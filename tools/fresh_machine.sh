#!/usr/bin/env bash
# fresh_machine.sh [--full]: tries the README's two commands as a newcomer
# would on a fresh Debian 12 machine: a minimal root (debootstrap's minbase
# variant, plus git) made once and kept as build/fresh/minbase.tar, unpacked
# afresh for every run, with the checkout's HEAD cloned into it. In a chroot:
#   1. a user who is not root runs ./run: it must fail and print the apt-get
#      line to run;
#   2. root runs ./run -home DIR -x on a one-line cart: the set-up installs
#      what is missing, the player builds, and the cart's output appears;
#   3. with --full, root runs ./test: it must pass and leave nothing in the
#      Desktop folder of root's home.
# The root's packages come from the Debian sources this machine already uses
# (its apt source lists), never from a mirror named here. Needs root (for
# debootstrap, chroot and bind mounts); installs debootstrap when missing.
# Prints one verdict line last and exits 1 when anything fell short, 3
# ("SKIPPED") when this machine cannot make the fresh root at all (no Debian
# 12 source, no way to the archive, no chroot, bind mounts or private
# namespaces here), and 130 or 143 when INT or TERM stopped it.
#
# Mounts and removals. Everything that mounts or enters a root (debootstrap
# included) runs in a private mount and PID namespace of its own (unshare),
# so its bind mounts are never seen by the rest of the machine, and the
# kernel ends them with every process of the run however the run ends, KILL
# included. INT or TERM (a CI time-out) ends the run at once that way. The
# script works on the canonical path of the checkout and of build/fresh
# (symlinks resolved), taken whole: a checkout path with a line break in it,
# and a build/fresh that is a link or "/", are refused (status 2) before
# anything is touched. It removes a root never across a file system and only
# when nothing is mounted at or below it: otherwise it names the mount, keeps
# the root and fails. A lock on build/fresh, taken inside the namespace,
# keeps a second run from sharing the root: it says so and exits 1.
#
# Progress. A long step shows a line at least every 30 s ("still running"),
# and the lines of the commands run in the chroot as they come. A step ends
# when its command does, even when something it left running holds its
# output open; what a command left running in the root is killed then.
#
# For tests only (tests/tree/fresh_machine_test.sh): with
# KIRNA_FRESH_STANDIN=DIR, DIR stands in for the host's "/" as the source of
# the five bind mounts (DIR/proc, DIR/sys, DIR/dev, DIR/dev/pts, DIR/dev/shm),
# the root is a bare set of folders instead of Debian, and its one step is
# the shell command in KIRNA_FRESH_STEP ($1 is the root's path), run through
# the same namespace, lock, step wrapper, mounts and clean-up as a real run.
# KIRNA_FRESH_BEAT=S sets the progress lines' interval (default 30 s).
set -uo pipefail
full=0
inner=0
case "${1:-}" in
  --full) full=1 ;;
  '') ;;
  # The script's own call of itself inside its namespace (see below).
  --in-namespace)
    inner=1
    full="${2:-0}"
    ;;
  *)
    echo "usage: tools/fresh_machine.sh [--full]" >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_machine.sh: needs root (debootstrap, chroot and bind mounts)" >&2
  exit 2
fi

# canonical VAR DIR: sets VAR to DIR's canonical path (the kernel's mount
# table holds resolved paths), whole: a command substitution alone would drop
# the line breaks it ends with, and so name another folder.
canonical() {
  local path
  path="$(cd -- "$2" && pwd -P && echo x)" || return 1
  path="${path%x}"
  printf -v "$1" '%s' "${path%$'\n'}"
}
# refuse WHY: nothing was touched.
refuse() {
  echo "fresh_machine.sh: $1" >&2
  exit 2
}
case "$0" in
  */*) dir="${0%/*}" ;;
  *) dir=. ;;
esac
here="" work=""
if ! canonical dir "${dir:-/}" || ! canonical here "$dir/.."; then
  refuse "cannot find the checkout from $0"
fi
self="${dir%/}/${0##*/}"
case "$self$here" in
  *$'\n'*) refuse "the checkout's path holds a line break; it needs one without" ;;
esac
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
base="$work/minbase.tar"
root="$work/root"
logs="$work/logs"
standin="${KIRNA_FRESH_STANDIN:-}"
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

# The outer run, in the machine's own mount namespace: it mounts nothing. It
# runs the script again (--in-namespace) in a private mount and PID
# namespace, which takes the lock, and waits for it. Should this process
# die, even by KILL, the kernel kills unshare (--pdeathsig) and with it the
# namespace's first process (--kill-child), which ends every process in the
# namespace and so the namespace and its mounts. INT or TERM kills unshare at once the same
# way; the run's root stays for a look and the next run removes it.
if [ "$inner" -eq 0 ]; then
  unshare --mount --propagation private --pid --fork --kill-child=KILL --mount-proc true 2>/dev/null ||
    cannot "no private mount and PID namespace here (unshare)"
  ns=""
  stop() {
    [ -z "$ns" ] || { kill -KILL "$ns" 2>/dev/null; wait "$ns" 2>/dev/null; }
    echo "fresh machine: FAIL in $((SECONDS - started)) s: stopped by SIG$1;" \
      "its processes and mounts ended with it"
    exit "$2"
  }
  trap 'stop INT 130' INT
  trap 'stop TERM 143' TERM
  KIRNA_FRESH_HOST_NS="$(readlink /proc/self/ns/mnt)" setpriv --pdeathsig KILL \
    unshare --mount --propagation private --pid --fork --kill-child=KILL --mount-proc -- \
    bash "$self" --in-namespace "$full" &
  ns=$!
  wait "$ns"
  exit $?
fi
# From here on: inside the namespace, as its first process, in a mount
# namespace other than the host's, whose id the outer run gives.
own_ns="$(readlink /proc/self/ns/mnt)"
if [ "$$" -ne 1 ] || [ -z "${KIRNA_FRESH_HOST_NS:-}" ] || [ -z "$own_ns" ] ||
  [ "$own_ns" = "$KIRNA_FRESH_HOST_NS" ]; then
  refuse "--in-namespace is the script's own call of itself"
fi
# The lock, taken here so that no way in skips it; it goes with this
# process, and so with the namespace.
exec 9<"$work"
flock -n 9 || { echo "fresh machine: FAIL in 0 s: another run of the check is using $work"; exit 1; }
mkdir -p "$logs"

# mounts_below DIR: the mount points at or below DIR (a canonical path) in
# this mount namespace, one a line, deepest first. The kernel writes a blank,
# tab, line break or backslash in a path as \040, \011, \012 or \134.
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

# kill_in DIR: kills what still runs chrooted at or below DIR.
kill_in() {
  local dir="$1" link target pid
  for link in /proc/[0-9]*/root; do
    target="$(readlink "$link" 2>/dev/null)" || continue
    [ "$target" = "$dir" ] || [ "${target#"$dir/"}" != "$target" ] || continue
    pid="${link#/proc/}"
    kill -KILL "${pid%/root}" 2>/dev/null
  done
}

# release DIR: kills what still runs chrooted at or below DIR and unmounts
# everything at or below it, deepest first, a busy mount lazily; fails,
# naming them, when mounts stay.
release() {
  local dir="$1" mnt left
  kill_in "$dir"
  while IFS= read -r mnt; do
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
  done < <(mounts_below "$dir")
  left="$(mounts_below "$dir")"
  [ -z "$left" ] || { say "still mounted: $(tr '\n' ' ' <<<"$left")"; return 1; }
}

# remove DIR: removes DIR, never across a file system, and only when nothing
# is mounted at or below it; otherwise it names the mounts and removes
# nothing.
remove() {
  local dir="$1" left
  [ -e "$dir" ] || [ -L "$dir" ] || return 0
  left="$(mounts_below "$dir")"
  if [ -n "$left" ]; then
    say "not removing $dir: mounted at or below it: $(tr '\n' ' ' <<<"$left")"
    return 1
  fi
  step "removing ${dir#"$work/"}" "$logs/remove.log" 0 rm -rf --one-file-system -- "$dir"
}

# step NAME LOG SHOW COMMAND...: runs COMMAND with its output (both streams)
# kept in LOG and, with SHOW 1, passed on line by line as it comes, as
# "   | LINE". A line "   ... NAME: still running" comes whenever nothing was
# shown for $beat seconds (with SHOW 0, with the log's last line). The step
# ends when COMMAND does: what it wrote is read up to a short grace after its
# end, even while a process it left behind still holds its output open.
# Returns COMMAND's status.
step() {
  local name="$1" log="$2" show="$3" out keep pid
  shift 3
  exec {out}< <(exec "$@" </dev/null 2>&1 9<&-) {keep}>"$log"
  pid=$!
  pass_on "$name" "$show" "$pid" <&"$out" 3>&"$keep"
  exec {out}<&- {keep}>&-
  wait "$pid"
}
# running PID: whether process PID runs (a zombie does not).
running() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}
# pass_on NAME SHOW PID: step's reader of the lines of process PID, which it
# also writes to descriptor 3 (bash's read, which takes no more than a line,
# and printf, which writes at once: nothing waits in a buffer). It looks at
# least every half second whether PID still runs; once it has ended, it reads
# what is there, until nothing comes for a fifth of a second or for 5 s at
# most. Times are in microseconds.
pass_on() {
  local name="$1" show="$2" pid="$3" line part="" last="" from now mark left wait status ended=""
  from="${EPOCHREALTIME//[!0-9]/}"
  mark=$from
  while :; do
    now="${EPOCHREALTIME//[!0-9]/}"
    [ -n "$ended" ] || running "$pid" || ended=$now
    left=$((beat * 1000000 - (now - mark)))
    if [ "$left" -le 0 ]; then
      printf '   ... %s: still running, %d s so far%s\n' "$name" $(((now - from) / 1000000)) \
        "${last:+; its last line: ${last:0:100}}"
      mark=$now
      continue
    fi
    [ "$left" -le 500000 ] || left=500000
    [ -z "$ended" ] || [ "$left" -le 200000 ] || left=200000
    printf -v wait '%d.%06d' $((left / 1000000)) $((left % 1000000))
    IFS= read -r -t "$wait" line
    status=$?
    line="$part$line"
    part=""
    if [ "$status" -gt 128 ]; then
      # The time ran out, maybe in the middle of a line; once PID has ended,
      # what came is all there is.
      [ -n "$ended" ] || { part="$line" && continue; }
      status=1
    fi
    [ "$status" -eq 0 ] || [ -n "$line" ] || return 0
    printf '%s\n' "$line" >&3
    if [ "$show" -eq 1 ]; then
      printf '   | %s\n' "$line"
      mark="${EPOCHREALTIME//[!0-9]/}"
    else
      last="$line"
    fi
    [ "$status" -eq 0 ] || return 0
    [ -z "$ended" ] || [ $((now - ended)) -lt 5000000 ] || return 0
  done
}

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

# Runs a command in the root as USER with a newcomer's plain environment,
# keeping its output in logs/NAME.log and showing it as it comes.
in_root() {
  local name="$1" user="$2" home="$3"
  shift 3
  local status
  step "$*" "$logs/$name.log" 1 chroot --userspec="$user:$user" "$root" /usr/bin/env -i HOME="$home" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 \
    /bin/bash -c "cd \"\$HOME/kirna\" && $*"
  status=$?
  # What the command left running in the root (a daemon) ends with it.
  kill_in "$root"
  return "$status"
}

# A root left by an earlier run that fell short (or was stopped) goes first.
[ ! -e "$root" ] || say "removing the root an earlier run left"
remove "$root" || { fail "something is still mounted below $root (unmount it with umount -R)"; verdict; }

if [ -n "$standin" ]; then
  # Tests only: a bare root whose mounts come from stand-ins (see the top).
  host="$standin"
  say "a bare root with stand-ins for the host's folders from $standin"
  mkdir -p "$root/proc" "$root/sys" "$root/dev"
else
  host=""
  # The pristine root, made once.
  if [ ! -s "$base" ]; then
    if ! command -v debootstrap >/dev/null; then
      say "installing debootstrap"
      step "installing debootstrap" "$logs/debootstrap-install.log" 0 \
        sh -c 'apt-get update -q &&
          DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap' ||
        cannot "debootstrap could not be installed (see $logs/debootstrap-install.log)"
    fi
    sources="$(host_sources | awk '!seen[$0]++')"
    mirror="$(awk '$3 == "bookworm" { print $2; exit }' <<<"$sources")"
    [ -n "$mirror" ] || cannot "this machine's apt sources name no Debian 12 (bookworm) archive"
    say "making a minimal Debian 12 root from $mirror (once; kept as $base; log: $logs/debootstrap.log)"
    fresh="$work/minbase.new"
    remove "$fresh" || { fail "an earlier run's $fresh is still mounted"; verdict; }
    # debootstrap cannot make a root at a path with a blank in it (its
    # chroot then finds no /bin/true): it is given a link to the root from
    # a folder of its own with a plain name, which goes when it is done.
    mkdir -p "$fresh"
    named="$(mktemp -d /tmp/kirna-fresh.XXXXXX)" && ln -s "$fresh" "$named/root" ||
      cannot "no folder of its own in /tmp for debootstrap's link to the root"
    step debootstrap "$logs/debootstrap.log" 0 \
      debootstrap --variant=minbase --include=git bookworm "$named/root" "$mirror"
    status=$?
    rm -f "$named/root" && rmdir "$named"
    if [ "$status" -ne 0 ]; then
      tail -n 5 "$logs/debootstrap.log" | sed 's/^/   | /'
      release "$fresh" && remove "$fresh"
      cannot "debootstrap failed (see $logs/debootstrap.log)"
    fi
    release "$fresh" || { fail "debootstrap left mounts behind in $fresh"; verdict; }
    rm -f "$fresh/etc/apt/sources.list.d/"*
    printf '%s\n' "$sources" >"$fresh/etc/apt/sources.list"
    rm -rf "$fresh/var/cache/apt/archives/"*.deb "$fresh/var/lib/apt/lists/"*
    step "packing the root" "$logs/pack.log" 0 tar --numeric-owner -C "$fresh" -cf "$base.new" . &&
      mv "$base.new" "$base"
    remove "$fresh"
  fi

  say "unpacking a pristine root"
  mkdir -p "$root"
  step "unpacking" "$logs/unpack.log" 0 tar --numeric-owner -C "$root" -xpf "$base" ||
    cannot "the root could not be unpacked into $root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
fi
# The host's folders, bound into the root: only this namespace sees them.
for m in proc sys dev dev/pts; do
  mount --bind "$host/$m" "$root/$m" || cannot "$host/$m cannot be bound into the root here"
done
[ ! -d "$host/dev/shm" ] || [ ! -d "$root/dev/shm" ] || mount --bind "$host/dev/shm" "$root/dev/shm"

if [ -n "$standin" ]; then
  say "the stand-in step"
  step "the stand-in step" "$logs/step.log" 1 bash -c "${KIRNA_FRESH_STEP:-true}" step "$root"
  status=$?
  [ "$status" -eq 0 ] || fail "the stand-in step exited $status"
  done_what="the stand-in step passed"
else
  # The checkout's HEAD, committed work only, as a newcomer's clone would have it.
  head="$(git -C "$here" rev-parse HEAD)" || { fail "no git checkout at $here"; verdict; }
  clone() {
    git init -q -b main "$1" && git -C "$1" fetch -q "$here" "$head" && git -C "$1" checkout -q -B main FETCH_HEAD
  }
  clone "$root/root/kirna" || { fail "could not clone $head into the root"; verdict; }
  chroot "$root" useradd -m -s /bin/bash newcomer || { fail "could not add a user to the root"; verdict; }
  clone "$root/home/newcomer/kirna" && chroot "$root" chown -R newcomer:newcomer /home/newcomer/kirna ||
    { fail "could not clone $head for the user"; verdict; }
  say "checkout $(git -C "$here" log -1 --format='%h %s' "$head")"

  say "a user who is not root: ./run"
  in_root not-root newcomer /home/newcomer ./run
  status=$?
  if [ "$status" -eq 0 ]; then
    fail "./run as a user who is not root exited 0"
  elif ! grep -q 'sudo apt-get update && sudo apt-get install' "$logs/not-root.log"; then
    fail "./run as a user who is not root did not print the apt-get line (status $status)"
  fi

  say "root: ./run -home /tmp/kirna-home -x /tmp/hello.lua"
  echo 'printh("hello from a fresh machine")' >"$root/tmp/hello.lua"
  mark=$SECONDS
  in_root run root /root ./run -home /tmp/kirna-home -x /tmp/hello.lua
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
    in_root test root /root ./test
    status=$?
    say "./test took $((SECONDS - mark)) s; the build folders:"
    # One du a folder: given all at once, du counts a folder only once.
    for d in "$root/root/kirna/build" "$root/root/kirna/build/"*; do
      du -sh "$d" | sed "s|$root/root/kirna/||; s/^/   /"
    done
    [ "$status" -eq 0 ] || fail "./test as root exited $status"
    left="$(find "$root/root/Desktop" -mindepth 1 2>/dev/null | wc -l)"
    [ "$left" -eq 0 ] || fail "./test left $left files in root's Desktop"
    done_what="$done_what; ./test passed; nothing in root's Desktop"
  fi
fi

release "$root" || fail "could not unmount everything below $root"
# A root that passed is not kept; one that fell short stays for a look.
[ ${#verdict_fail[@]} -ne 0 ] || remove "$root" || fail "the root was not removed"
verdict "$done_what"
