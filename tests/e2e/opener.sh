#!/usr/bin/env bash
# opener.sh KIRNA WORK CARTS: runs carts/opener.kn in exec mode with a fake
# "xdg-open" first on PATH that records every call, and fails unless the
# cart's output is carts/opener.out and nothing was recorded.
kirna="$1" work="$2" carts="$3"
rm -rf "$work" && mkdir -p "$work/bin" || exit 1
printf '#!/bin/sh\necho "$@" >> "%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
out="$(cd "$carts" && PATH="$work/bin:$PATH" HOME="$work" \
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$kirna" -home "$work/player" -x opener.kn)"
status=$?
failed=0
[ "$status" -eq 0 ] || { echo "expected exit status 0, got $status"; failed=1; }
diff -u "$carts/opener.out" - <<<"$out" ||
  { echo "standard output differs (- expected, + actual)"; failed=1; }
# An opener would run on its own after the player ended: give it time.
sleep 1
if [ -e "$work/opened" ]; then
  echo "desktop programs were started: $(wc -l <"$work/opened") calls, the first: $(head -1 "$work/opened")"
  failed=1
fi
exit "$failed"
