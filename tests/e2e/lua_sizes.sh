#!/usr/bin/env bash
# lua_sizes.sh KIRNA WORK: plain .lua source in exec mode at the edges of the
# program area (131,071 bytes of file, 65,534 characters of text) and with a
# zero byte, which ends the text. Each source prints "first" at its start
# and "whole" at its end. A file whose program text the area cannot hold,
# in bytes or in characters, or that a zero would cut short, is refused
# whole ("could not load", status 1), never run in part; one that fits, or
# loses only line feeds and carriage returns, runs to its end.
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
# Two halves of a program with a zero byte between them.
halves() { printf 'printh("first")\0printh("whole")\n'; }
# The two lines and the comment's "--" and line ends are 35 characters, so
# "fits" holds 65,534 characters in 131,071 bytes. Cut, "84kb" would run its
# first 65,534 characters, "cr_padded" its first 131,071 bytes (its second
# line lies after them), "last_byte_text" all but the ")" of its second
# line, "one_char_over" all but its second line's ")" and "utf32" its first
# 32,766 characters; the zero would end "zero" and "zero_utf16" after their
# first line.
make_case() {
  case "$1" in
    fits) program 65499 && pad 65537 '\r' ;;
    last_byte_cr) program 65499 && pad 65538 '\r' ;;
    last_byte_lf) program 65499 && pad 65537 '\r' && printf '\n' ;;
    last_byte_text) printf 'printh("first")\n--' && pad 65499 - && printf '\n' && pad 65539 '\r' &&
      printf 'printh("whole")' ;;
    own_line_feed) program 65500 ;;
    one_char_over) program 65501 ;;
    84kb) program 86000 ;;
    cr_padded) printf 'printh("first")\n' && pad 140000 '\r' && printf 'printh("whole")\n' ;;
    utf32) printf '\377\376\0\0' && program 40000 | iconv -f ASCII -t UTF-32LE ;;
    zero) halves ;;
    zero_utf16) printf '\377\376' && halves | iconv -f ASCII -t UTF-16LE ;;
    zero_only) printf '\0\r\n' ;;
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
last_byte_cr|131072|0|first\nwhole
last_byte_lf|131072|0|first\nwhole
last_byte_text|131072|1|could not load last_byte_text.lua
own_line_feed|65535|0|first\nwhole
one_char_over|65536|1|could not load one_char_over.lua
84kb|0|1|could not load 84kb.lua
cr_padded|0|1|could not load cr_padded.lua
utf32|0|1|could not load utf32.lua
zero|32|1|could not load zero.lua
zero_utf16|66|1|could not load zero_utf16.lua
zero_only|3|0|
CASES
exit "$failed"
