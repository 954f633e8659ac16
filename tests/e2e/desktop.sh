#!/usr/bin/env bash
# desktop.sh KIRNA KIRNA_POD DATA_DIR CART WORKDIR: a windowed run of a
# player whose head cart is CART under a private X server, with a home folder whose name holds ';', '$(...)', quotes and
# spaces, and a fake "xdg-open" first on PATH that records its arguments.
# The cart must put its line on the X clipboard (read back with xclip), open
# its output folder, the path reaching the opener as one unchanged argument
# with no shell running, and read back text pasted with ctrl+v.
set -u
if [ $# -ne 5 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ] || [ -z "$5" ]; then
  echo "usage: desktop.sh KIRNA KIRNA_POD DATA_DIR CART WORKDIR" >&2
  exit 2
fi
kirna=$1 pod_tool=$2 data=$3 cart=$4 work=$5
rm -rf -- "$work"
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
end=$((SECONDS + patience))
until clip=$(timeout 10 xclip -o -selection clipboard 2>/dev/null) && [ "$clip" = "$want" ]; do
  [ $SECONDS -lt $end ] || fail "the clipboard holds [$clip], expected [$want]"
  sleep 0.1
done

# The output folder as the one argument of one call: the record is whole
# once the opener wrote its closing "--".
end=$((SECONDS + patience))
until [ "$(tail -1 "$work/opened" 2>/dev/null)" = "--" ]; do
  [ $SECONDS -lt $end ] || fail "the opener was not called"
  sleep 0.1
done
expected="$home/appdata/kirna/
--"
[ "$(cat "$work/opened" 2>/dev/null)" = "$expected" ] || fail "the opener got other arguments than
$expected"
[ -d "$home/appdata/kirna" ] || fail "the output folder does not exist"
[ -e "$work/pwned" ] && fail "a shell ran the folder's name"

# Text pasted from outside reaches the cart.
printf 'from outside' | xclip -i -selection clipboard 2>/dev/null
window_name='^kirna'
wait_window
# ctrl+v, until the cart says what it got: a press between two of its frames
# may go unseen.
end=$((SECONDS + patience))
until grep -q '^pasted: from outside$' "$work/out.txt"; do
  [ $SECONDS -lt $end ] || fail "ctrl+v did not paste the clipboard's text"
  xdotool key ctrl+v
  sleep 0.2
done
echo "ok"
