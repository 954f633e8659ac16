#!/usr/bin/env bash
# sized_programs.sh WORK PLAYER KIRNA_LANG: the programs that
# tools/make_sized_programs.py writes (constant pools, upvalues, registers,
# jumps and list constructors on both sides of each instruction field's
# limit) against stock lua5.2 with tests/lang/shim.lua: each must end well
# and print what lua5.2 prints. The cart-sized ones run in PLAYER's exec
# mode; all of them run with KIRNA_LANG ("-": none), the cart-sized ones a
# second time in slices of 997 cycles with the fetches counted (each fetch
# then takes the budget test's slow path). A program both compilers must refuse is
# refused by both, each message holding the phrase its first line names.
# Status 77 (skipped) without lua5.2 or python3.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: sized_programs.sh WORK PLAYER KIRNA_LANG" >&2
  echo "  KIRNA_LANG may be - (the player alone)" >&2
  exit 2
fi
work="$1" player="$2" lang="$3"
[ "$lang" != - ] || lang=""
# The programs run in their own folder: the tools by absolute names.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
player="$(absolute "$player")"
[ -z "$lang" ] || lang="$(absolute "$lang")"
src="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in lua5.2 python3; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
rm -rf -- "$work" && mkdir -p -- "$work/programs" || exit 1
python3 -I "$src/tools/make_sized_programs.py" "$work/programs" || exit 1
cp "$src/tests/lang/shim.lua" "$work/shim.lua" || exit 1
failed=0
checked=0

# fail NAME RUNNER WHAT: reports a case that differs.
fail() {
  printf 'FAIL %s (%s): %s\n' "$1" "$2" "$3"
  failed=1
}
# same NAME RUNNER STATUS OUTPUT_FILE: the run ended well with lua5.2's output.
same() {
  if [ "$3" -ne 0 ]; then
    fail "$1" "$2" "status $3; its output ends: $(tail -n 3 "$4" | tr '\n' '|')"
  elif ! cmp -s "$work/expected" "$4"; then
    fail "$1" "$2" "output differs from lua5.2's (- lua5.2, + $2): $(diff "$work/expected" "$4" | head -n 6 | tr '\n' '|')"
  fi
}

cd "$work/programs" || exit 1
for program in *.lua; do
  name="${program%.lua}"
  lua5.2 -e 'dofile("../shim.lua")' "$program" >"$work/expected" 2>"$work/expected_errors"
  status=$?
  phrase="$(sed -n '1s/^-- refused: //p' "$program")"
  if [ -n "$phrase" ]; then
    grep -qF -- "$phrase" "$work/expected_errors" && [ "$status" -ne 0 ] ||
      fail "$name" lua5.2 "not refused with '$phrase': $(head -c 300 "$work/expected_errors")"
    if [ -n "$lang" ]; then
      "$lang" "$program" >/dev/null 2>"$work/errors"
      status=$?
      [ "$status" -eq 1 ] && grep -qF -- "$phrase" "$work/errors" ||
        fail "$name" kirna-lang "status $status, not refused with '$phrase': $(head -c 300 "$work/errors")"
    fi
    checked=$((checked + 1))
    continue
  fi
  if [ "$status" -ne 0 ]; then
    fail "$name" lua5.2 "the oracle failed: $(head -c 300 "$work/expected_errors")"
    continue
  fi
  if [ -n "$lang" ]; then
    "$lang" "$program" >"$work/got" 2>"$work/errors"
    same "$name" kirna-lang $? "$work/got"
    if [[ "$name" == cart_* ]]; then
      "$lang" --slice 997 --count "$program" >"$work/got" 2>"$work/errors"
      same "$name" "kirna-lang in slices, counted" $? "$work/got"
    fi
  fi
  if [[ "$name" == cart_* ]]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$player" -home "$work/home" -x "$program" \
      >"$work/said" 2>"$work/errors"
    status=$?
    # The player says which cart it runs first.
    if [ "$(head -n 1 "$work/said")" != "RUNNING: $program" ]; then
      fail "$name" player "status $status, no RUNNING line: $(head -n 3 "$work/said" | tr '\n' '|')"
    else
      tail -n +2 "$work/said" >"$work/got"
      same "$name" player "$status" "$work/got"
    fi
  fi
  checked=$((checked + 1))
done
echo "$checked programs checked"
[ "$checked" -ge 40 ] || { echo "FAIL: too few programs"; failed=1; }
exit "$failed"
