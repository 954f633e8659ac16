#!/usr/bin/env bash
# bbs.sh KIRNA KIRNA_POD KIRNA_BBS DATA_DIR WORKDIR: the kiosk boot's cart
# browser under a private X server, with a fake "wget" first on PATH that
# serves carts from a fixture folder and records each argument vector.
# The favourites (bbs/favourites.txt) show in the browser; choosing the
# first downloads it into the cache, says "downloading.. ok" and runs it,
# and the browser is back when it stops (on O); a download that times out, one
# that brings nothing, and ids naming "../x" and "/etc/x" give their
# messages and leave nothing in the cache or outside it (the timed-out
# downloader ended by the player); a favourite removed
# with Delete stays removed after a restart.
# The player runs on the engine's test clock, one console frame for each pass
# of its main loop however slow the machine ("${pace[@]}", xvfb.sh). The
# download time-out counts on that clock too. The first run's downloads must
# never time out: its time-out, 240 s of that clock, is over 7,000 passes of
# at least 20 ms each, longer than any of the script's waits. The second
# run's slow download holds until the script lets it go, and its time-out,
# 10 s of that clock (294 passes), comes first.
set -u
if [ $# -ne 5 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ] || [ -z "$5" ]; then
  echo "usage: bbs.sh KIRNA KIRNA_POD KIRNA_BBS DATA_DIR WORKDIR" >&2
  exit 2
fi
kirna=$1 pod_tool=$2 bbs_tool=$3 data=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf -- "$work"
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
NAVY=$(colour 1) RED=$(colour 8) BLACK=$(colour 0) WHITE=$(colour 7)

start_xvfb 1024x768
export SDL_AUDIODRIVER=dummy

# start TIMEOUT: the player in kiosk mode, with that download time-out.
start() {
  PATH="$work/bin:$PATH" "$work/player/kirna" -home "$work/home" -kiosk -timeout "$1" "${pace[@]}" \
    >>"$work/out.txt" 2>&1 &
  app=$!
  wait_window
}
# Colours in the console rectangle (x0, y0)-(x1, y1) of the last shot.
colours_in() {
  convert "xwd:$work/shot.xwd" -crop "$((($3 - $1 + 1) * S))x$((($4 - $2 + 1) * S))+$((OX + $1 * S))+$((OY + $2 * S))" +repage -format '%k' info:
}
# The browser's rows are seven pixels apart from y = 11; the selected one
# has the title bar's colour.
row_selected() { is_pixel 72 $((14 + 7 * $1)) "$NAVY"; }
log_count() { grep -cF "$1" "$work/home/log.txt" 2>/dev/null || true; }
log_has() { [ "$(log_count "$1")" -ge "${2:-1}" ]; }
wait_log() {
  local end=$((SECONDS + patience))
  until log_has "$@"; do
    [ $SECONDS -lt $end ] || fail "the log never said \"$1\" ${2:-once}"
    sleep 0.1
  done
}
# ended LID: the downloader of that cart has run to its end. gone LID: no
# process of it is left, not even one waiting to be reaped.
ended() { grep -q "lid=$1\$" "$work/served/ended" 2>/dev/null; }
gone() { [ -s "$work/served/pid.$1" ] && ! kill -0 "$(cat "$work/served/pid.$1")" 2>/dev/null; }
vectors() { grep -c '^--$' "$work/wget.txt" 2>/dev/null || echo 0; }
cache="$work/home/bbs/carts"

# The kiosk boot ends in the browser: the title bar, the first favourite
# selected, five rows and nothing below them.
start 240
wait_pixel 60 4 "$NAVY" "the browser's title bar"
listed() { is_pixel 72 14 "$NAVY" && [ "$(colours_in 10 39 70 45)" -gt 1 ]; }
wait_until "the first row is not selected, or the fifth favourite is not listed" listed
keep browser.png
[ "$(colours_in 10 46 70 52)" = 1 ] || fail "a sixth row is listed"

# The first favourite: downloaded into the cache, announced and run.
tap z log_has "bbs: download http"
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
# O stops the cart: the browser is back.
tap z is_pixel 60 4 "$NAVY"

# A download that brings nothing (the slow one is left for the second run).
wait_until "the first row is not selected when the browser is back" row_selected 0
tap Down row_selected 1
tap Down row_selected 2
tap z log_has "bbs: download http" 2
wait_log "bbs: could not connect to bbs."
wait_until "the downloader of the gone cart never ended" ended gone-1
ls "$cache" | grep -E 'slow|gone' && fail "a failed download left a file in the cache"

# Ids that would leave the cache are refused before anything is asked.
before=$(vectors)
tap Down row_selected 3
tap z log_has "bbs: download failed" 1
tap Down row_selected 4
tap z log_has "bbs: download failed" 2
[ "$(vectors)" = "$before" ] || fail "a bad id reached the downloader"
[ -n "$(find "$work" -name 'x.kn.png*' -o -name 'x.nfo')" ] && fail "a bad id wrote a file"

# Delete removes the selected favourite ("gone cart", two rows up), and the
# file keeps the change.
tap Up row_selected 3
tap Up row_selected 2
tap Delete eval '! grep -q gone-1 "$work/home/favourites.txt"'
grep -q 'hello-1' "$work/home/favourites.txt" || fail "favourites.txt lost the other favourites"

# Escape opens the exit menu (a black box with a white outline from (32, 44));
# its first row ends the player.
exit_menu_open() { is_pixel 32 60 "$WHITE" && [ "$(pixel 33 60)" = "$BLACK" ]; }
quit() {
  tap Escape exit_menu_open
  tap z eval '! kill -0 $app 2>/dev/null'
  wait_exit "the exit menu's quit"
}
quit

# After a restart the browser lists the four favourites left.
start 10
wait_pixel 60 4 "$NAVY" "the browser after the restart"
four() { is_pixel 72 14 "$NAVY" && [ "$(colours_in 10 32 70 38)" -gt 1 ]; }
wait_until "the fourth favourite is not listed after the restart" four
[ "$(colours_in 10 39 70 45)" = 1 ] || fail "the removed favourite is back after the restart"

# A download that outlasts the time-out: the player ends its downloader and
# reaps it.
tap Down row_selected 1
tap z log_has "bbs: download http"
wait_log "bbs: timeout"
[ -s "$work/served/pid.slow-1" ] || fail "the slow downloader did not start before its time-out"
wait_until "the slow downloader outlived its time-out" gone slow-1
ended slow-1 && fail "the slow downloader ran to its end: the time-out never came first"
touch "$work/served/release"
wait_until "the timed-out download left a file in the cache" eval '! ls "$cache" | grep -q slow'
quit
left=$(grep -o 'brel_items_created: .*' "$work/home/log.txt" | tail -1)
[ "$left" = "brel_items_created: 0" ] || fail "engine objects left at exit: ${left:-no count in log.txt}"
echo "ok"
