#!/usr/bin/env bash
# bbs.sh KIRNA KIRNA_POD KIRNA_BBS DATA_DIR WORKDIR: the kiosk boot's cart
# browser under a private X server, with a fake "wget" first on PATH that
# serves carts from a fixture folder and records each argument vector.
# The favourites (bbs/favourites.txt) show in the browser; choosing the
# first downloads it into the cache, says "downloading.. ok" and runs it,
# and the browser is back when it stops; a download that times out, one
# that brings nothing, and ids naming "../x" and "/etc/x" give their
# messages and leave nothing in the cache or outside it; a favourite removed
# with Delete stays removed after a restart.
set -u
kirna=$1 pod_tool=$2 bbs_tool=$3 data=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/player" "$work/home" "$work/bin" "$work/served/carts"
fail() {
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/out.txt" 2>/dev/null
  echo "--- downloader record"
  cat "$work/wget.txt" 2>/dev/null
  echo "--- log"
  grep 'bbs' "$work/home/log.txt" 2>/dev/null
  exit 1
}
. "$here/xvfb.sh"
player_with_head_cart "$data/carts/bumble.kn"
"$bbs_tool" cart "$here/bbs/hello.kn" "$work/served/carts/hello-1.kn.png" "$data/palette.txt" || fail "kirna-bbs cart"
cp "$here/bbs/wget" "$work/bin/wget"
cp "$here/bbs/favourites.txt" "$work/home/favourites.txt"
echo "windowed 1" >"$work/home/config.txt"
export FAKE_WGET_LOG="$work/wget.txt" FAKE_WGET_DIR="$work/served"

colour() {
  local hex
  hex=$(awk -v i="$1" '$1 == i { print $2 }' "$data/palette.txt")
  printf 'srgb(%d,%d,%d)' "0x${hex:0:2}" "0x${hex:2:2}" "0x${hex:4:2}"
}
NAVY=$(colour 1) RED=$(colour 8)

start_xvfb 1024x768
export SDL_AUDIODRIVER=dummy

win=
start() {
  PATH="$work/bin:$PATH" "$work/player/kirna" -home "$work/home" -kiosk -timeout 1 >>"$work/out.txt" 2>&1 &
  app=$!
  win=$(timeout 20 xdotool search --sync --onlyvisible --name '^kirna$' | head -1)
  [ -n "$win" ] || fail "no window"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"
}
# Colours in the console rectangle (x0, y0)-(x1, y1) of the last shot.
colours_in() {
  convert "$work/shot.png" -crop "$((($3 - $1 + 1) * S))x$((($4 - $2 + 1) * S))+$((OX + $1 * S))+$((OY + $2 * S))" +repage -format '%k' info:
}
press() {
  xdotool keydown "$1"
  sleep 0.15
  xdotool keyup "$1"
  sleep 0.25
}
wait_log() {
  for _ in $(seq 100); do
    grep -qF "$1" "$work/home/log.txt" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the log never said \"$1\""
}
vectors() { grep -c '^--$' "$work/wget.txt" 2>/dev/null || echo 0; }
cache="$work/home/bbs/carts"

# The kiosk boot ends in the browser: the title bar, the first favourite
# selected, five rows and nothing below them.
start
wait_pixel 60 4 "$NAVY" "the browser's title bar"
sleep 0.3
shot
cp "$work/shot.png" "$work/browser.png"
[ "$(pixel 72 14)" = "$NAVY" ] || fail "the first row is not selected"
[ "$(colours_in 10 39 70 45)" -gt 1 ] || fail "the fifth favourite is not listed"
[ "$(colours_in 10 46 70 52)" = 1 ] || fail "a sixth row is listed"

# The first favourite: downloaded into the cache, announced and run.
press z
wait_pixel 64 64 "$RED" "the downloaded cart's picture"
wait_log "bbs: loaded $cache/hello-1.kn.png"
grep -q '^hello cart runs$' "$work/out.txt" || fail "the downloaded cart printed nothing"
grep -qF "bbs: downloading.. ok" "$work/home/log.txt" || fail "no \"downloading.. ok\""
expected="http://www.kirna.example/bbs/get_cart.php?cat=7&play_src=2&lid=hello-1
-q
-T
30
-t
2
-O
$cache/hello-1.kn.png.1.part
--"
[ "$(cat "$work/wget.txt")" = "$expected" ] || fail "the downloader got other arguments than
$expected"
cmp -s "$cache/hello-1.kn.png" "$work/served/carts/hello-1.kn.png" || fail "the cache does not hold the cart"
# The cart stops itself: the browser is back.
wait_pixel 60 4 "$NAVY" "the browser after the cart stopped"

# A download that outlasts the time-out, then one that brings nothing.
press Down
press z
wait_log "bbs: timeout"
press Down
press z
wait_log "bbs: could not connect to bbs."
sleep 4
ls "$cache" | grep -E 'slow|gone' && fail "a failed download left a file in the cache"

# Ids that would leave the cache are refused before anything is asked.
before=$(vectors)
press Down
press z
press Down
press z
sleep 0.5
[ "$(grep -c 'bbs: download failed' "$work/home/log.txt")" = 2 ] || fail "the bad ids were not refused twice"
[ "$(vectors)" = "$before" ] || fail "a bad id reached the downloader"
[ -n "$(find "$work" -name 'x.kn.png*' -o -name 'x.nfo')" ] && fail "a bad id wrote a file"

# Delete removes the selected favourite ("gone cart", two rows up), and the
# file keeps the change.
press Up
press Up
press Delete
sleep 0.3
grep -q 'gone-1' "$work/home/favourites.txt" && fail "the removed favourite is still in favourites.txt"
grep -q 'hello-1' "$work/home/favourites.txt" || fail "favourites.txt lost the other favourites"

# Escape opens the exit menu; its first row ends the player.
press Escape
press z
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.05; done
kill -0 $app 2>/dev/null && fail "the exit menu's quit did not end the player"
wait $app || fail "player ended with status $?"
app=

# After a restart the browser lists the four favourites left.
start
wait_pixel 60 4 "$NAVY" "the browser after the restart"
sleep 0.3
shot
[ "$(colours_in 10 32 70 38)" -gt 1 ] || fail "the fourth favourite is not listed after the restart"
[ "$(colours_in 10 39 70 45)" = 1 ] || fail "the removed favourite is back after the restart"
press Escape
press z
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.05; done
wait $app || fail "player ended with status $?"
app=
left=$(grep -o 'brel_items_created: .*' "$work/home/log.txt" | tail -1)
[ "$left" = "brel_items_created: 0" ] || fail "engine objects left at exit: ${left:-no count in log.txt}"
echo "ok"
