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
# Prints one verdict line last and exits 1 when anything fell short, or 3
# ("SKIPPED") when this machine cannot make the fresh root at all (no Debian
# 12 source, no way to the archive, no chroot or bind mounts here); whatever
# it mounted is unmounted on every way out.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
full=0
case "${1:-}" in
  --full) full=1 ;;
  '') ;;
  *)
    echo "usage: tools/fresh_machine.sh [--full]" >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_machine.sh: needs root (debootstrap, chroot and bind mounts)" >&2
  exit 2
fi

work="$here/build/fresh"
base="$work/minbase.tar"
root="$work/root"
logs="$work/logs"
verdict_fail=()
started=$SECONDS

say() { echo "== $*"; }
fail() {
  verdict_fail+=("$1")
  say "FAILED: $1"
}

# Kills what still runs inside the root and unmounts everything below it,
# deepest first; a busy mount is detached lazily rather than left behind.
release_root() {
  local pid link mnt
  for link in /proc/[0-9]*/root; do
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] || continue
    pid="${link#/proc/}"
    kill -9 "${pid%/root}" 2>/dev/null
  done
  while read -r mnt; do
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
  done < <(awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
}
trap release_root EXIT
trap 'exit 130' INT TERM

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
  chroot --userspec="$user:$user" "$root" /usr/bin/env -i HOME="$home" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 \
    /bin/bash -c "cd \"\$HOME/kirna\" && $*" 2>&1 | tee "$logs/$name.log" | sed 's/^/   | /'
  return "${PIPESTATUS[0]}"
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

mkdir -p "$work" "$logs"
release_root
rm -rf "$root"

# The pristine root, made once.
if [ ! -s "$base" ]; then
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap; } \
      >"$logs/debootstrap-install.log" 2>&1 ||
      cannot "debootstrap could not be installed (see $logs/debootstrap-install.log)"
  fi
  sources="$(host_sources | awk '!seen[$0]++')"
  mirror="$(awk '$3 == "bookworm" { print $2; exit }' <<<"$sources")"
  [ -n "$mirror" ] || cannot "this machine's apt sources name no Debian 12 (bookworm) archive"
  say "making a minimal Debian 12 root from $mirror (once; kept as $base)"
  fresh="$work/minbase.new"
  rm -rf "$fresh"
  if ! debootstrap --variant=minbase --include=git bookworm "$fresh" "$mirror" >"$logs/debootstrap.log" 2>&1; then
    tail -n 5 "$logs/debootstrap.log" | sed 's/^/   | /'
    rm -rf "$fresh"
    cannot "debootstrap failed (see $logs/debootstrap.log)"
  fi
  rm -f "$fresh/etc/apt/sources.list.d/"*
  printf '%s\n' "$sources" >"$fresh/etc/apt/sources.list"
  rm -rf "$fresh/var/cache/apt/archives/"*.deb "$fresh/var/lib/apt/lists/"*
  tar --numeric-owner -C "$fresh" -cf "$base.new" . && mv "$base.new" "$base"
  rm -rf "$fresh"
fi

say "unpacking a pristine root"
mkdir -p "$root"
tar --numeric-owner -C "$root" -xpf "$base" || cannot "the root could not be unpacked into $root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
for m in proc sys dev dev/pts; do
  mount --bind "/$m" "$root/$m" || cannot "/$m cannot be bound into the root here"
done
if mountpoint -q /dev/shm; then mount --bind /dev/shm "$root/dev/shm"; fi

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
fi

release_root
# A root that passed is not kept; one that fell short stays for a look.
[ ${#verdict_fail[@]} -ne 0 ] || rm -rf "$root"
if [ "$full" -eq 1 ]; then
  verdict "not root: told the apt-get line; root: ./run -x printed the cart's output; ./test passed; nothing in root's Desktop"
fi
verdict "not root: told the apt-get line; root: ./run -x printed the cart's output"
