# Sourced by ./run and ./test: makes sure the Debian packages in
# tools/packages.txt are present. As root it installs the missing ones;
# otherwise it prints the one apt-get line that would.
kirna_setup() {
  local want=() installed missing=() p
  while read -r p; do
    case "$p" in ''|'#'*) continue ;; esac
    want+=("$p")
  done < "$(dirname "${BASH_SOURCE[0]}")/packages.txt"
  # One question to dpkg for all of them: it names each package it knows with
  # its state (a package of several architectures once for each), and says
  # nothing on standard output of one it has never heard of.
  installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${want[@]}" 2>/dev/null |
    awk '$NF == "installed" && $(NF - 1) == "ok" { print $1 }' | tr '\n' ' ')"
  for p in "${want[@]}"; do
    [[ "$installed" == *" $p "* ]] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing packages; run as root:"
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    return 1
  fi
}
