#!/usr/bin/env bash
# desktop.sh KIRNA KIRNA_POD DATA_DIR CART WORKDIR: a windowed run of a
# player whose head cart is CART under a private X server, with a home folder whose name holds ';', '$(...)', quotes and
# spaces, and a fake "xdg-open" first on PATH that records its arguments.
# The cart must put its line on the X clipboard (read back with xclip), open
# its output folder, the path reaching the opener as one unchanged argument
# with no shell running, and read back text pasted with ctrl+v.
set -u
kirna=$1 pod_tool=$2 data=$3 cart=$4 work=$5
rm -rf "$work"
home="$work/h ;\$(touch $work/pwned) 'q\" x"
mkdir -p "$work/bin" "$work/player" "$home"
fail() {
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/out.txt" 2>/dev/null
  echo "--- opener record"
  cat "$work/opened" 2>/dev/null
  exit 1
}
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a" >> "%s/opened"; done\necho -- >> "%s/opened"\n' \
  "$work" "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
echo "windowed 1" >"$home/config.txt"
. "$(dirname "$0")/xvfb.sh"
player_with_head_cart "$cart"

start_xvfb 640x480
export SDL_AUDIODRIVER=dummy

PATH="$work/bin:$PATH" "$work/player/kirna" -home "$home" >"$work/out.txt" 2>&1 &
app=$!

want="kirna; \$(echo no) 'q' \"z\""
clip=
for _ in $(seq 100); do
  clip=$(timeout 2 xclip -o -selection clipboard 2>/dev/null) && [ "$clip" = "$want" ] && break
  sleep 0.1
done
[ "$clip" = "$want" ] || fail "the clipboard holds [$clip], expected [$want]"

# The output folder as the one argument of one call.
for _ in $(seq 100); do [ -s "$work/opened" ] && break; sleep 0.1; done
sleep 0.2
expected="$home/appdata/kirna/
--"
[ "$(cat "$work/opened" 2>/dev/null)" = "$expected" ] || fail "the opener got other arguments than
$expected"
[ -d "$home/appdata/kirna" ] || fail "the output folder does not exist"
[ -e "$work/pwned" ] && fail "a shell ran the folder's name"

# Text pasted from outside reaches the cart.
printf 'from outside' | xclip -i -selection clipboard 2>/dev/null
win=$(timeout 10 xdotool search --sync --onlyvisible --name '^kirna' | head -1)
[ -n "$win" ] || fail "no window"
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
for _ in $(seq 50); do
  grep -q '^pasted: from outside$' "$work/out.txt" && break
  xdotool key ctrl+v
  sleep 0.2
done
grep -q '^pasted: from outside$' "$work/out.txt" || fail "ctrl+v did not paste the clipboard's text"
echo "ok"
