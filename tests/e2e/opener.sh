#!/usr/bin/env bash
# opener.sh KIRNA WORK CARTS: runs carts/opener.kn in exec mode with a fake
# "xdg-open" first on PATH that records every call, and fails unless the
# cart's output is carts/opener.out and nothing was recorded.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: opener.sh KIRNA WORK CARTS" >&2
  exit 2
fi
kirna="$1" work="$2" carts="$3"
rm -rf -- "$work" && mkdir -p "$work/bin" || exit 1
printf '#!/bin/sh\necho "$@" >> "%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
out="$(cd "$carts" && PATH="$work/bin:$PATH" HOME="$work" \
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$kirna" -home "$work/player" -x opener.kn)"
status=$?
failed=0
[ "$status" -eq 0 ] || { echo "expected exit status 0, got $status"; failed=1; }
diff -u "$carts/opener.out" - <<<"$out" ||
  { echo "standard output differs (- expected, + actual)"; failed=1; }
# An opener would run on its own, perhaps after the player ended: the log
# says what the player did with each request, and none may have started one.
refused=$(grep -c '^\[[0-9]*\] *launch: \[.*\] not started: headless$' "$work/player/log.txt" 2>/dev/null)
if [ "${refused:-0}" -lt 2000 ]; then
  echo "the log tells of ${refused:-0} refused requests, not 2000"
  failed=1
fi
if grep -q 'launch: \[xdg-open' "$work/player/log.txt" 2>/dev/null || [ -e "$work/opened" ]; then
  echo "desktop programs were started: $(grep -c 'launch: \[xdg-open' "$work/player/log.txt") logged, $(wc -l <"$work/opened" 2>/dev/null) recorded"
  failed=1
fi
exit "$failed"
