#!/usr/bin/env bash
# setup_test.sh SOURCE_DIR: runs kirna_setup (tools/setup.sh) as ./run and
# ./test run it, under "set -euo pipefail", against a fake dpkg-query,
# apt-get and id first on PATH, and checks what it says, what it asks of apt
# and how it ends, case by case. Everything it writes stays in its own
# temporary folder.
set -uo pipefail
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: setup_test.sh SOURCE_DIR" >&2
  exit 2
fi
src="$1"
# Without a temporary folder nothing is written: an empty name would put
# the fakes in /bin.
tmp="$(mktemp -d 2>/dev/null)" && [ -n "$tmp" ] && [ -d "$tmp" ] || {
  echo "setup_test.sh: no temporary folder (TMPDIR=${TMPDIR:-})" >&2
  exit 1
}
trap 'rm -rf "$tmp"' EXIT
bin="$tmp/bin"
mkdir -p "$bin"

# dpkg-query -W -f=FORMAT PKG...: a package named in $FAKE/missing was never
# installed (nothing printed for it, exit 1, as dpkg-query does), one named
# there as ~NAME was removed but not purged (its configuration files left);
# with $FAKE/dpkg_broken it fails as on a damaged database.
cat >"$bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
[ -e "$FAKE/dpkg_broken" ] && { echo "dpkg-query: error: database broken" >&2; exit 2; }
shift 2
rc=0
for p in "$@"; do
  if grep -qx -- "$p" "$FAKE/missing"; then
    echo "dpkg-query: no packages found matching $p" >&2
    rc=1
  elif grep -qx -- "~$p" "$FAKE/missing"; then
    echo "$p deinstall ok config-files"
  else
    echo "$p install ok installed"
  fi
done
exit $rc
EOF
# apt-get: logs its words; "install" reports progress on descriptor 3 and
# takes the packages off the missing list; $FAKE/fail_update and
# $FAKE/fail_install make that step fail as apt does.
cat >"$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$FAKE/apt.log"
case " $* " in
  *" update "*)
    if [ -e "$FAKE/fail_update" ]; then
      echo "Err:1 http://deb.example bookworm InRelease"
      echo "  Temporary failure resolving 'deb.example'"
      echo "W: Some index files failed to download."
      exit 100
    fi ;;
  *" install "*)
    if [ -e "$FAKE/fail_install" ]; then
      echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 7 (apt-get)" >&2
      exit 100
    fi
    echo "dlstatus:1:50:Retrieving file 1 of 2" >&3
    echo "pmstatus:xvfb:95:Installing xvfb" >&3
    for p in "$@"; do sed -i "/^~\\?$p\$/d" "$FAKE/missing"; done ;;
esac
exit 0
EOF
cat >"$bin/id" <<'EOF'
#!/usr/bin/env bash
echo "$FAKE_UID"
EOF
chmod +x "$bin"/*

failures=0
# check NAME UID MISSING FLAGS STATUS PATTERN APT_PATTERN: runs the set-up
# with MISSING packages (blank-separated) never installed and the FLAGS files
# set; expects its exit STATUS, its output (both streams) to match PATTERN,
# and the apt-get log to match APT_PATTERN ("" for no call to apt-get).
# PATTERN is an extended regular expression over the whole output, lines
# joined by newlines.
check() {
  local name="$1" uid="$2" missing="$3" flags="$4" want="$5" pattern="$6" apt="$7"
  export FAKE="$tmp/$name"
  mkdir -p "$FAKE"
  : >"$FAKE/apt.log"
  printf '%s\n' $missing >"$FAKE/missing"
  for f in $flags; do : >"$FAKE/$f"; done
  local out status
  out="$(FAKE_UID="$uid" PATH="$bin:$PATH" bash -c \
    'set -euo pipefail; . "$1/tools/setup.sh"; kirna_setup; echo "went on"' _ "$src" 2>&1)"
  status=$?
  local bad=""
  [ "$status" -eq "$want" ] || bad="exit status $status, expected $want"
  printf '%s' "$out" | grep -Ezq -- "$pattern" || bad="${bad:+$bad; }output does not match: $pattern"
  if [ -z "$apt" ]; then
    [ ! -s "$FAKE/apt.log" ] || bad="${bad:+$bad; }apt-get was called: $(cat "$FAKE/apt.log")"
  else
    grep -Eq -- "$apt" "$FAKE/apt.log" || bad="${bad:+$bad; }apt-get log does not match: $apt"
  fi
  if [ -n "$bad" ]; then
    echo "FAIL $name: $bad"
    printf '%s\n' "$out" | sed 's/^/    | /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# Installed: nothing said, nothing asked of apt, the caller goes on.
check all_installed 0 "" "" 0 '^went on$' ""
# Never installed, as root: says what it installs, shows progress, installs
# just that package after fetching the lists, and the caller goes on.
check never_installed_as_root 0 "xvfb lua5.2" "" 0 \
  '^installing 2 packages: lua5\.2 xvfb[[:space:]].*downloading: 50%[[:space:]].*installing: 90%[[:space:]].*went on$' \
  'install -y -q --no-install-recommends -o APT::Status-Fd=3 lua5\.2 xvfb'
# Removed but not purged: not installed, so installed again.
check removed_not_purged 0 "~xvfb" "" 0 '^installing 1 package: xvfb[[:space:]].*went on$' \
  'install -y -q --no-install-recommends -o APT::Status-Fd=3 xvfb'
# Not root: the one apt-get line to run, a failure, and no apt-get call.
check not_root 1000 "xvfb" "" 1 \
  'sudo apt-get update && sudo apt-get install -y --no-install-recommends xvfb' ""
# apt-get failing: one line naming the step and apt's own error.
check install_fails 0 "xvfb" "fail_install" 1 \
  '[[:space:]]set-up: apt-get install failed \(status 100\): E: Could not get lock' 'install'
check update_fails 0 "xvfb" "fail_update" 1 \
  '[[:space:]]set-up: apt-get update failed \(status 100\): Err:1 http://deb\.example' 'update'
# dpkg itself failing is not taken for "all installed".
check dpkg_fails 0 "" "dpkg_broken" 1 '^set-up: dpkg-query failed \(status 2\)' ""

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
