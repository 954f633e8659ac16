# Sourced by ./run and ./test: makes sure the Debian packages in
# tools/packages.txt are present. As root it installs the missing ones,
# showing how far apt has got; otherwise it prints the one apt-get line that
# would, and fails. Every failure of the set-up itself ends with one line on
# standard error that says what failed; kirna_setup then returns non-zero.

# Reads apt's status lines ("dlstatus:N:PERCENT:TEXT", "pmstatus:PKG:PERCENT:TEXT")
# and prints a line each time downloading or installing passes another tenth.
kirna_setup_progress() {
  awk -F: '
    $1 == "dlstatus" || $1 == "pmstatus" {
      stage = ($1 == "dlstatus") ? "downloading" : "installing"
      tenth = int($3 / 10)
      if (stage != last || tenth > shown) {
        printf "  %s: %d%%\n", stage, tenth * 10
        fflush()
        last = stage
        shown = tenth
      }
    }'
}

# Runs an apt-get command with its output kept in LOG; on failure prints
# "set-up: WHAT failed (status N): LAST ERROR LINE" and returns non-zero.
kirna_setup_apt() {
  local what="$1" log="$2" rc st
  shift 2
  # The status of apt-get itself, whether or not the caller set pipefail.
  "$@" 3>&1 >"$log" 2>&1 | kirna_setup_progress && st=("${PIPESTATUS[@]}") || st=("${PIPESTATUS[@]}")
  rc=${st[0]}
  [ "$rc" -eq 0 ] && return 0
  local why
  why="$(grep -E '^(E|Err):' "$log" | tail -n 1)"
  [ -n "$why" ] || why="$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)"
  echo "set-up: $what failed (status $rc)${why:+: $why}" >&2
  return 1
}

# Prints the wanted packages that dpkg does not have installed, one a line.
# One question to dpkg for all of them: it names each package it knows with
# its state (a package of several architectures once for each), and says
# nothing on standard output of one it has never heard of. It exits 1 when
# any package is unknown, which is an answer; a higher status is a failure.
kirna_setup_missing() {
  local out rc p
  out="$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null)" && rc=0 || rc=$?
  if [ "$rc" -gt 1 ]; then
    echo "set-up: dpkg-query failed (status $rc): cannot tell which packages are installed" >&2
    return 1
  fi
  local installed
  installed=" $(awk '$NF == "installed" && $(NF - 1) == "ok" { print $1 }' <<<"$out" | tr '\n' ' ')"
  for p in "$@"; do
    [[ "$installed" == *" $p "* ]] || echo "$p"
  done
}

kirna_setup() {
  local want=() missing=() p list
  list="$(dirname "${BASH_SOURCE[0]}")/packages.txt"
  if [ ! -r "$list" ]; then
    echo "set-up: cannot read $list" >&2
    return 1
  fi
  while read -r p; do
    case "$p" in '' | '#'*) continue ;; esac
    want+=("$p")
  done <"$list"
  if ! command -v dpkg-query >/dev/null; then
    echo "set-up: dpkg-query not found: the set-up needs Debian's package tools" >&2
    return 1
  fi
  p="$(kirna_setup_missing "${want[@]}")" || return 1
  [ -z "$p" ] && return 0
  mapfile -t missing <<<"$p"
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; run as root:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  local n="${#missing[@]} packages"
  [ ${#missing[@]} -ne 1 ] || n="1 package"
  echo "installing $n: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  local log rc=0
  log="$(mktemp "${TMPDIR:-/tmp}/kirna-setup.XXXXXX")" || {
    echo "set-up: cannot make a temporary file" >&2
    return 1
  }
  echo "  updating the package lists"
  kirna_setup_apt "apt-get update" "$log" apt-get update -q || rc=1
  if [ "$rc" -eq 0 ]; then
    kirna_setup_apt "apt-get install" "$log" \
      apt-get install -y -q --no-install-recommends -o APT::Status-Fd=3 "${missing[@]}" || rc=1
  fi
  rm -f "$log"
  [ "$rc" -eq 0 ] || return 1
  p="$(kirna_setup_missing "${want[@]}")" || return 1
  if [ -n "$p" ]; then
    echo "set-up: still missing after apt-get install: $(echo $p)" >&2
    return 1
  fi
  echo "  installed"
}
