#!/usr/bin/env bash
# make_cart.sh OUT COUNT LINE: writes a text cart to OUT whose code is LINE
# repeated COUNT times, one a line (fixtures too large to keep in the tree).
if [ $# -ne 3 ] || [[ ! "$2" =~ ^[0-9]+$ ]] || [ -z "$1" ]; then
  echo "usage: tools/make_cart.sh OUT COUNT LINE" >&2
  echo "  writes a text cart to OUT whose code is LINE repeated COUNT times" >&2
  exit 2
fi
out="$1" count="$2" line="$3"
{
  printf 'kirna cartridge // www.kirna.example\nversion 35\n__lua__\n'
  for ((i = 0; i < count; i++)); do printf '%s\n' "$line"; done
} >"$out"
