#!/usr/bin/env bash
# export.sh KIRNA KIRNA_POD DATA_DIR WORKDIR [PART]: the export option end
# to end. A copy of the player sits beside a data.pod whose item 7 is a
# runtimes pod of stand-in players. PART is one of
#   platforms    (the default) with the player itself as the Linux player:
#                it exports a cart and a further cart with an extra file;
#                the four archives must list the platform folders with their
#                Unix modes, the Info.plist must be valid XML with the
#                game's keys, and the Linux player unpacked from its archive
#                must boot the exported cart from the exported data.pod
#                (which loads the further cart from it) and run a cart in
#                exec mode;
#   interrupted  the same export (a stand-in as the Linux player too) into
#                a pipe whose reader has stopped reading, and with a SIGTERM
#                while it runs: each runs to its end, writing every file a
#                whole export writes and no hidden temporary file; the first
#                then ends with status 1, saying why on standard error, the
#                second by the signal.
set -u
if [ $# -lt 4 ] || [ $# -gt 5 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ]; then
  echo "usage: export.sh KIRNA KIRNA_POD DATA_DIR WORKDIR [PART]" >&2
  exit 2
fi
kirna=$1 pod_tool=$2 data=$3 work=$4 part=${5:-platforms}
case "$part" in
  platforms) linux_player=$kirna ;;
  interrupted) linux_player=$work/stand_in/pi ;;
  *)
    echo "no part $part" >&2
    exit 2
    ;;
esac
rm -rf -- "$work"
mkdir -p "$work/player" "$work/src" "$work/home" "$work/stand_in"
fail() {
  echo "FAIL: $*"
  exit 1
}
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$@"; }

# Stand-in players. The Windows one holds the icon pixel block (65,536 bytes)
# whose marker sits 14,632 bytes into it, after a 100-byte head.
s=$work/stand_in
{
  head -c 14732 /dev/zero
  printf '\350\361\377\377\350\361\377\377\234\166\203\377\234\166\203\377'
  head -c $((65536 - 14632 - 16 + 50)) /dev/zero
} >"$s/win.exe"
printf 'dll' >"$s/sdl.dll"
printf '#!/bin/sh\necho mac\n' >"$s/mac"
printf '#!/bin/sh\necho pi\n' >"$s/pi"
: >"$s/empty"
printf 'header' >"$s/header"
"$pod_tool" "$s/framework.pod" -f "00SDL2=$s/pi" -f "00Headers=$s/empty" -f "00Headers/SDL.h=$s/header" \
  >/dev/null || fail "framework pod"
"$pod_tool" "$s/runtimes.pod" -f "win=$s/win.exe" -f "sdl=$s/sdl.dll" -f "linux=$linux_player" -f "mac=$s/mac" \
  -f "unused=$s/empty" -f "fw=$s/framework.pod" -f "pi=$s/pi" -f "pi_dyn=$s/pi" -f "pi_64=$s/pi" >/dev/null ||
  fail "runtimes pod"
cp "$kirna" "$work/player/kirna" || fail "cannot copy the player"
"$pod_tool" "$work/player/data.pod" -l "$data/pod.txt" -f "a=$s/empty" -f "b=$s/empty" -f "c=$s/empty" \
  -f "d=$s/empty" -f "runtimes=$s/runtimes.pod" >/dev/null || fail "data pod"

cat >"$work/src/game.kn" <<'EOF'
kirna cartridge // www.kirna.example
version 35
__lua__
printh("hello from the game")
load("second.kn")
EOF
cat >"$work/src/second.kn" <<'EOF'
kirna cartridge // www.kirna.example
version 35
__lua__
printh("the second cart")
extcmd("shutdown")
EOF
echo "read me" >"$work/src/readme.txt"

expected='exporting 2 carts

mygame.bin
mygame.bin/windows
mygame.bin/linux
mygame.bin/mygame.app
mygame.bin/raspi
mygame_windows.zip
mygame_linux.zip
mygame_osx.zip
mygame_raspi.zip
ok'

if [ "$part" = interrupted ]; then
  # export_in NAME: in a subshell, which the player replaces, the export in
  # $work/NAME, a copy of the carts' folder.
  export_in() {
    cp -R "$work/src" "$work/$1" && cd "$work/$1" || exit 1
    exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$work/player/kirna" -home "$work/home_$1" game.kn \
      -export "mygame second.kn -i 1 -e readme.txt"
  }
  # listing NAME: every file (with its size) and folder in $work/NAME.
  listing() { (cd "$work/$1" && find . \( -type f -printf '%p %s\n' \) -o -printf '%p\n' | sort); }
  # whole NAME: the export in NAME wrote what the whole one did, and no
  # hidden temporary file of a replace is left.
  whole() {
    [ -z "$(find "$work/$1" -name '.*')" ] || fail "$1: hidden files left: $(find "$work/$1" -name '.*')"
    [ "$(listing "$1")" = "$(listing whole)" ] || fail "$1: the export wrote: $(listing "$1")"
    for zip in "$work/$1"/mygame.bin/*.zip; do unzip -tq "$zip" >/dev/null || fail "$1: $zip is not whole"; done
  }
  out=$( (export_in whole) 2>&1) || fail "the whole export: status $?: $out"
  [ "$out" = "$expected" ] || fail "the whole export printed: $out"

  # Standard output a pipe whose reader, head -n 1, has taken its line and
  # ended: every line of the export fails to be written.
  mkfifo "$work/closed.fifo" || fail "mkfifo"
  head -n 1 <"$work/closed.fifo" >"$work/closed.head" &
  reader=$!
  exec 6>"$work/closed.fifo"
  echo "the line head takes" >&6
  wait "$reader"
  (export_in closed) >&6 2>"$work/closed.err"
  status=$?
  exec 6>&-
  [ "$status" -eq 1 ] || fail "closed: status $status, not 1"
  [ "$(cat "$work/closed.err")" = "kirna: cannot write standard output: Broken pipe" ] ||
    fail "closed: it said on standard error: $(cat "$work/closed.err")"
  whole closed

  # A SIGTERM while it runs. The pipe of its standard output is full (the
  # test holds both its ends and has filled it), so the export waits in the
  # write of its first line until the test reads; it takes the signal (its
  # handler is in place, SigCgt bit 15) before that line, with all of its
  # work still to do.
  mkfifo "$work/term.fifo" || fail "mkfifo"
  exec 5<>"$work/term.fifo"
  dd if=/dev/zero of="$work/term.fifo" bs=4096 count=4096 oflag=nonblock 2>/dev/null
  (export_in term) >"$work/term.fifo" 2>"$work/term.err" 5<&- &
  app=$!
  caught() {
    kill -0 "$app" 2>/dev/null || fail "term: the export ended before its first line was read"
    [ $((0x$(awk '/^SigCgt:/ { print $2 }' "/proc/$app/status") >> 14 & 1)) -eq 1 ]
  }
  end=$((SECONDS + 120))
  until caught; do
    [ "$SECONDS" -lt "$end" ] || fail "term: no handler of SIGTERM in 120 s"
    sleep 0.05
  done
  kill -s TERM "$app"
  # The reader opens before the test lets go of its own ends: the pipe is
  # never without one while the export runs.
  exec 7<"$work/term.fifo"
  cat <&7 >"$work/term.out" 5<&- 7<&- &
  exec 5<&- 7<&-
  wait "$app"
  status=$?
  wait
  [ "$status" -eq 143 ] || fail "term: status $status, not 143 (ended by SIGTERM)"
  [ "$(tr -d '\0' <"$work/term.out")" = "$expected" ] || fail "term: the export printed: $(tr -d '\0' <"$work/term.out")"
  [ -s "$work/term.err" ] && fail "term: it said on standard error: $(cat "$work/term.err")"
  whole term
  echo "ok"
  exit 0
fi

# The export, from the cart's folder.
cd "$work/src" || fail "no source folder"
out=$(run "$work/player/kirna" -home "$work/home" game.kn -export "mygame second.kn -i 1 -e readme.txt" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "export status $status: $out"
[ "$out" = "$expected" ] || fail "export printed: $out"
bin=$work/src/mygame.bin

# Names of an archive, sorted, one a line.
names() { unzip -Z1 "$bin/$1" | sort | tr '\n' ' '; }
[ "$(names mygame_windows.zip)" = "mygame_windows/SDL2.dll mygame_windows/data.pod mygame_windows/mygame.exe mygame_windows/readme.txt " ] ||
  fail "windows archive: $(names mygame_windows.zip)"
[ "$(names mygame_linux.zip)" = "mygame_linux/data.pod mygame_linux/mygame mygame_linux/mygame.png mygame_linux/readme.txt " ] ||
  fail "linux archive: $(names mygame_linux.zip)"
[ "$(names mygame_raspi.zip)" = "mygame_raspi/data.pod mygame_raspi/mygame mygame_raspi/mygame.png mygame_raspi/mygame_64 mygame_raspi/mygame_dyn mygame_raspi/readme.txt " ] ||
  fail "raspi archive: $(names mygame_raspi.zip)"
fw=mygame.app/Contents/Frameworks/SDL2.framework
bundle="mygame.app/Contents/ mygame.app/Contents/Frameworks/ $fw/ $fw/Headers/ $fw/Headers/SDL.h $fw/SDL2 $fw/Versions/ $fw/Versions/A/ $fw/Versions/A/Headers/ $fw/Versions/A/Headers/SDL.h $fw/Versions/A/SDL2 $fw/Versions/Current/ $fw/Versions/Current/Headers/ $fw/Versions/Current/Headers/SDL.h $fw/Versions/Current/SDL2 mygame.app/Contents/Info.plist mygame.app/Contents/MacOS/ mygame.app/Contents/MacOS/data.pod mygame.app/Contents/MacOS/mygame mygame.app/Contents/Resources/ mygame.app/Contents/Resources/mygame.icns mygame.app/readme.txt "
[ "$(names mygame_osx.zip)" = "$bundle" ] || fail "osx archive: $(names mygame_osx.zip)"
unzip -l "$bin/mygame_linux.zip" >/dev/null || fail "unzip -l cannot read the linux archive"
unzip -tq "$bin/mygame_osx.zip" >/dev/null || fail "the osx archive does not test whole"

# Modes as zipinfo shows them: players executable, the rest not; Unix 3.0.
mode() { zipinfo "$bin/$1" "$2" | awk '{ print $1, $2, $3 }'; }
for entry in mygame_windows.zip:mygame_windows/mygame.exe mygame_linux.zip:mygame_linux/mygame \
  mygame_raspi.zip:mygame_raspi/mygame mygame_raspi.zip:mygame_raspi/mygame_dyn \
  mygame_raspi.zip:mygame_raspi/mygame_64 mygame_osx.zip:mygame.app/Contents/MacOS/mygame; do
  [ "$(mode "${entry%%:*}" "${entry#*:}")" = "-rwxrwxr-x 3.0 unx" ] || fail "$entry: $(mode "${entry%%:*}" "${entry#*:}")"
done
for entry in mygame_windows.zip:mygame_windows/SDL2.dll mygame_windows.zip:mygame_windows/data.pod \
  mygame_linux.zip:mygame_linux/mygame.png mygame_osx.zip:mygame.app/Contents/Info.plist; do
  [ "$(mode "${entry%%:*}" "${entry#*:}")" = "-rw-r--r-- 3.0 unx" ] || fail "$entry: $(mode "${entry%%:*}" "${entry#*:}")"
done
[ "$(mode mygame_osx.zip mygame.app/Contents/MacOS/)" = "?rwxrwxr-x 3.0 unx" ] ||
  fail "folder entry: $(mode mygame_osx.zip mygame.app/Contents/MacOS/)"

# The Windows player carries the icon: same size, other bytes.
[ "$(stat -c %s "$bin/windows/mygame.exe")" = "$(stat -c %s "$s/win.exe")" ] || fail "the Windows player changed size"
cmp -s "$bin/windows/mygame.exe" "$s/win.exe" && fail "the Windows player has no icon"
[ "$(stat -c %s "$bin/mygame.app/Contents/Resources/mygame.icns")" = 65948 ] || fail "icns size"

# Info.plist: well-formed, with the game's keys.
plist=$bin/mygame.app/Contents/Info.plist
xmllint --noout "$plist" || fail "Info.plist is not well-formed XML"
key() { xmllint --xpath "string(/plist/dict/key[.='$1']/following-sibling::string[1])" "$plist"; }
for pair in CFBundleExecutable=mygame CFBundleIconFile=mygame.icns CFBundleIdentifier=com.kirna_author.mygame \
  CFBundlePackageType=APPL LSMinimumSystemVersion=10.6 NSHighResolutionCapable=YES; do
  [ "$(key "${pair%%=*}")" = "${pair#*=}" ] || fail "Info.plist ${pair%%=*}: $(key "${pair%%=*}")"
done

# The Linux player unpacked from its archive boots the exported cart, which
# loads the further cart from the exported data.pod.
mkdir -p "$work/unpacked" && cd "$work/unpacked" && unzip -q "$bin/mygame_linux.zip" || fail "unzip"
[ -x mygame_linux/mygame ] || fail "the unpacked player is not executable"
cd / || fail "cd"
out=$(run timeout 60 "$work/unpacked/mygame_linux/mygame" -home "$work/home_game" -headless 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "exported game status $status: $out"
[ "$out" = "hello from the game
the second cart" ] || fail "exported game printed: $out"
# The same player runs a cart in exec mode.
cd "$work/src" || fail "cd"
out=$(run "$work/unpacked/mygame_linux/mygame" -home "$work/home_exec" -x second.kn 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "exec status $status: $out"
[ "$out" = "RUNNING: second.kn
the second cart" ] || fail "exec printed: $out"

# The player's own data.pod holds no runtimes: nothing is exported.
mkdir -p "$work/plain" && cd "$work/plain" || fail "cd"
"$pod_tool" "$work/plain/data.pod" -l "$data/pod.txt" >/dev/null || fail "plain data pod"
cp "$kirna" "$work/plain/kirna" || fail "copy"
out=$(run "$work/plain/kirna" -home "$work/home" "$work/src/game.kn" -export "other -i 1" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "export without runtimes: status $status"
[ "$out" = "no player runtimes in data.pod" ] || fail "export without runtimes printed: $out"
[ -e other.bin ] && fail "export without runtimes wrote other.bin"
echo "ok"
