#!/usr/bin/env bash
# make_cart.sh OUT COUNT LINE: writes a text cart to OUT whose code is LINE
# repeated COUNT times, one a line (fixtures too large to keep in the tree).
if [ $# -ne 3 ] || [[ ! "$2" =~ ^[0-9]+$ ]] || [ -z "$1" ]; then
  echo "usage: tools/make_cart.sh OUT COUNT LINE" >&2
  echo "  writes a text cart to OUT whose code is LINE repeated COUNT times" >&2
  exit 2
fi
out="$1" count="$2" line="$3"
# Written whole under a hidden name beside OUT, then renamed over it: a write
# that fails leaves no part of a cart under OUT.
temporary="$(mktemp "$(dirname -- "$out")/.$(basename -- "$out").XXXXXX")" || exit 1
trap 'rm -f -- "$temporary"' EXIT
# Past a file-size limit a write fails rather than ending the script.
trap '' XFSZ
{
  printf 'kirna cartridge // www.kirna.example\nversion 35\n__lua__\n'
  for ((i = 0; i < count; i++)); do printf '%s\n' "$line"; done
} >"$temporary" && chmod 644 "$temporary" && mv -f -- "$temporary" "$out"
