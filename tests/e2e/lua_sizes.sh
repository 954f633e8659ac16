#!/usr/bin/env bash
# lua_sizes.sh KIRNA WORK: plain .lua source in exec mode at the edges of the
# program area (131,071 bytes of file, 65,534 characters of text). Each
# source prints "first" at its start and "whole" at its end. A file longer
# than the area, in bytes or in characters, is refused whole ("could not
# load", status 1), never run in part; one that just fits runs to its end.
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: lua_sizes.sh KIRNA WORK" >&2
  exit 2
fi
kirna="$1" work="$2"
rm -rf -- "$work" && mkdir -p -- "$work" || exit 1
failed=0

# pad N CHAR: N copies of CHAR.
pad() { head -c "$1" /dev/zero | tr '\0' "$2"; }
# A program of FILLER bytes of comment between its two lines.
program() {
  printf 'printh("first")\n--'
  pad "$1" -
  printf '\nprinth("whole")\n'
}
# The two lines and the comment's "--" and line ends are 35 characters, so
# "fits" holds 65,534 characters in 131,071 bytes. Cut, "84kb" would run its
# first 65,534 characters, "cr_padded" its first 131,071 bytes (its second
# line lies after them) and "utf32" its first 32,766 characters.
make_case() {
  case "$1" in
    fits) program 65499 && pad 65537 '\r' ;;
    one_byte_over) program 65499 && pad 65538 '\r' ;;
    one_char_over) program 65500 ;;
    84kb) program 86000 ;;
    cr_padded) printf 'printh("first")\n' && pad 140000 '\r' && printf 'printh("whole")\n' ;;
    utf32) printf '\377\376\0\0' && program 40000 | iconv -f ASCII -t UTF-32LE ;;
  esac
}
# name | bytes the generator must write (0: any) | status | output after RUNNING
while IFS='|' read -r name bytes status want; do
  file="$work/$name.lua"
  make_case "$name" >"$file"
  size=$(stat -c %s "$file")
  if [ "$bytes" != 0 ] && [ "$size" != "$bytes" ]; then
    echo "FAIL $name: the generator wrote $size bytes, not $bytes"
    failed=1
    continue
  fi
  out="$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    "$kirna" -home "$work/home_$name" -x "$name.lua" 2>/dev/null)"
  got=$?
  expected="$(printf 'RUNNING: %s.lua\n%b' "$name" "$want")"
  if [ "$got" != "$status" ] || [ "$out" != "$expected" ]; then
    printf 'FAIL %s (%s bytes): status %s, not %s; output:\n%s\n' "$name" "$size" "$got" "$status" "$out"
    failed=1
  fi
done <<CASES
fits|131071|0|first\nwhole
one_byte_over|131072|1|could not load one_byte_over.lua
one_char_over|65535|1|could not load one_char_over.lua
84kb|0|1|could not load 84kb.lua
cr_padded|0|1|could not load cr_padded.lua
utf32|0|1|could not load utf32.lua
CASES
exit "$failed"
