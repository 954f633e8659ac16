#!/usr/bin/env bash
# bbs_endless.sh KIRNA KIRNA_POD DATA_DIR WORKDIR: the kiosk boot's cart
# browser under a private X server, with a stand-in "wget" that never ends.
# A download that times out, and one still running when the player is told
# to end, each leave no downloader running and no partial file in the cache;
# a partial file left by a player that died goes at the next start, and a
# second player's start leaves a running download's partial file alone.
set -u
if [ $# -ne 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ]; then
  echo "usage: bbs_endless.sh KIRNA KIRNA_POD DATA_DIR WORKDIR" >&2
  exit 2
fi
kirna=$1 pod_tool=$2 data=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf -- "$work"
mkdir -p "$work/player" "$work/home/bbs/carts" "$work/bin"
fail() {
  for pid in $(cat "$work/pids.txt" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  echo "FAIL: $*"
  echo "--- player output"
  cat "$work/out.txt" 2>/dev/null
  echo "--- log"
  grep 'bbs' "$work/home/log.txt" 2>/dev/null
  echo "--- cache"
  ls -la "$work/home/bbs/carts" 2>/dev/null
  exit 1
}
. "$here/xvfb.sh"
player_with_head_cart "$data/carts/bumble.kn"
cp "$here/bbs_endless/wget" "$work/bin/wget"
cp "$here/bbs_endless/favourites.txt" "$work/home/favourites.txt"
echo "windowed 1" >"$work/home/config.txt"
export FAKE_WGET_PIDS="$work/pids.txt"
cache="$work/home/bbs/carts"
# A partial file of a player that died, and a file of the user's that only
# looks like one.
echo "left by a crash" >"$cache/old-1.kn.png.4.part"
echo "the user's notes" >"$cache/notes.part"

colour() {
  local hex
  hex=$(awk -v i="$1" '$1 == i { print $2 }' "$data/palette.txt")
  printf 'srgb(%d,%d,%d)' "0x${hex:0:2}" "0x${hex:2:2}" "0x${hex:4:2}"
}
NAVY=$(colour 1)
start_xvfb 1024x768
export SDL_AUDIODRIVER=dummy

# start TIMEOUT: the player with that download time-out (seconds). A
# download the script needs running is started under the longest one, 240 s,
# longer than any of the script's waits.
start() {
  PATH="$work/bin:$PATH" "$work/player/kirna" -home "$work/home" -kiosk -timeout "$1" >>"$work/out.txt" 2>&1 &
  app=$!
  wait_window
  wait_pixel 60 4 "$NAVY" "the browser's title bar"
}
# Every wait below is on the player, with the outer time-out $patience.
wait_log() {
  local end=$((SECONDS + patience))
  until grep -qF "$1" "$work/home/log.txt" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "the log never said \"$1\""
    sleep 0.1
  done
}
# downloads N: the downloader has started N times.
downloads() { [ "$(cat "$work/pids.txt" 2>/dev/null | wc -l)" -ge "$1" ]; }
# ended: the player has ended (its status is then read with wait).
ended() {
  local end=$((SECONDS + patience))
  while kill -0 $app 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "the player did not end"
    sleep 0.1
  done
}
# What is left of the downloads, one a line: downloaders still running (a
# zombie has ended) and partial files in the cache.
leftovers() {
  local pid state
  for pid in $(cat "$work/pids.txt"); do
    state=$(sed -n 's/^[0-9]* (.*) \(.\) .*/\1/p' "/proc/$pid/stat" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = Z ] || echo "downloader $pid still runs"
  done
  ls "$cache" | grep -E '\.[0-9]+\.part$' | sed 's/^/partial file left in the cache: /'
}
# nothing_left WHEN: nothing is left of the downloads. A killed downloader
# takes a moment to go on a busy machine: the script looks again until the
# outer time-out.
nothing_left() {
  local end=$((SECONDS + patience))
  until [ -z "$(leftovers)" ]; do
    [ $SECONDS -lt $end ] || fail "$1, after $patience s: $(leftovers | paste -sd ';')"
    sleep 0.1
  done
}

start 2
[ -e "$cache/old-1.kn.png.4.part" ] && fail "the partial file of a player that died is still there"
[ "$(cat "$cache/notes.part")" = "the user's notes" ] || fail "a file of the user's was removed"

# A download that outlasts the time-out: the downloader is ended with it.
# Z is held until the downloader starts.
press z downloads 1
wait_log "bbs: timeout"
nothing_left "after the time-out"

# The player is told to end while a download runs.
kill $app
ended
wait $app
app=
start 240
press z downloads 2
kill -TERM $app
ended
wait $app
app=
nothing_left "after the player ended"

# A second player started on the same home folder while a download runs
# leaves that download's partial file alone. Then the first player is
# killed mid-download: its lock dies with it, and the next start removes
# the file it left.
second() {
  "$work/player/kirna" -home "$work/home" -x "$work/second.kn" >"$work/second.txt" 2>&1 ||
    fail "the second player failed: $(cat "$work/second.txt")"
  grep -qx "second player" "$work/second.txt" || fail "the second player's cart did not run"
}
printf 'kirna cartridge // www.kirna.example\nversion 35\n__lua__\nprinth("second player")\n' >"$work/second.kn"
start 240
press z downloads 3
part=$(ls "$cache" | grep -E '\.[0-9]+\.part$')
[ -n "$part" ] || fail "the running download has no partial file"
file=$(stat -c %i "$cache/$part")
second
[ "$(stat -c %i "$cache/$part" 2>/dev/null)" = "$file" ] ||
  fail "a second player's start removed the running download's partial file"
kill -KILL $app
ended
wait $app
app=
[ -e "$cache/$part" ] || fail "the killed player's partial file is gone before the next start"
second
[ -e "$cache/$part" ] && fail "the partial file of the killed player is still there"
nothing_left "after a player was killed"
echo "ok"
