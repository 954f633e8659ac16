# Sourced by ./run and ./test: makes sure the Debian packages in
# tools/packages.txt are present. As root it installs the missing ones;
# otherwise it prints the one apt-get line that would.
kirna_setup() {
  local want missing=()
  while read -r want; do
    case "$want" in ''|'#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$want" 2>/dev/null | grep -q 'install ok installed' || missing+=("$want")
  done < "$(dirname "${BASH_SOURCE[0]}")/packages.txt"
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
