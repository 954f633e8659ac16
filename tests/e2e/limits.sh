#!/usr/bin/env bash
# limits.sh KIRNA WORK PART: hostile carts in exec mode against the files a
# running program may make on the user's side. PART is one of
#   captures  a flood of screenshots and GIFs: 64 capture files a run, each
#             capture past that fails, the first saying why on standard
#             output, and the cart runs on;
#   links     links planted at the free-looking capture names (dangling, or
#             to a file of the user's) are taken names: nothing is written
#             through them and the captures go to the next numbers;
#   names     capture names a cart sets are kept as given (punctuation, a
#             backslash), cut to 63 bytes and at their first '.', but for a
#             control character or a leading '-', each made '_'; a name
#             holding '/' is cleared, so the capture takes the numbered
#             default and never leaves its folder;
#   refused   a clip refused by the byte budget (64 MiB a run) while it is
#             written leaves the clip of the same name it was to replace
#             whole, and a clip refused at once leaves every capture as it
#             was; no file of a refused capture is left behind;
#   backups   saves over its own -x file and over the user's files: 64
#             backups a run (the -x file's among them), then each save that
#             would replace a file unbacked fails, the file kept as it was,
#             and says so with its reason; a save over a file the cart
#             saved itself needs none.
#   saves     saves under new names: 64 new files a run, then each such
#             save fails and says why; saves over its own files and over
#             the user's go on; a save over a folder or a FIFO is refused
#             at once, without the overwrite question.
#   killed    a player killed while it writes a clip leaves no hidden file.
#   records   with the run's 64 files spent, captures under ever new set
#             names are refused at once: the player's peak memory does not
#             grow with their number.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: limits.sh KIRNA WORK PART" >&2
  exit 2
fi
kirna="$1" work="$2" part="$3"
rm -rf -- "$work" && mkdir -p "$work/carts" "$work/desktop" || exit 1
failed=0

cart() {
  { printf 'kirna cartridge // www.kirna.example\nversion 35\n__lua__\n'; cat; } >"$work/carts/$1.kn"
}
# run CART [OPTION...]
run() {
  local name=$1
  shift
  (cd "$work/carts" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    "$kirna" -home "$work/player" -desktop "$work/desktop" "$@" -x "$name.kn") >"$work/$name.out" 2>&1
}
fail() {
  echo "$1"
  failed=1
}
count() { find "$work/desktop" -mindepth 1 -maxdepth 1 -name "$1" | wc -l; }

case "$part" in
  captures)
    # 60 screenshots, then 10 clips of 5 recorded frames: 4 of them fit,
    # and a screenshot after them does not.
    cart flood <<'EOF'
for i = 1, 60 do extcmd("screen") end
extcmd("rec_frames")
for i = 1, 5 do cls(i) flip() end
for i = 1, 10 do extcmd("video") end
extcmd("screen")
printh("ran on")
EOF
    run flood || fail "the flooding cart did not end well: $(cat "$work/flood.out")"
    grep -qx "ran on" "$work/flood.out" || fail "the cart did not run on past the cap"
    # The first refusal says why, once: the exec run shows no status message.
    [ "$(grep -c 'could not save' "$work/flood.out")" = 1 ] &&
      grep -qx '\*\* could not save gif: a run writes at most 64 capture files' "$work/flood.out" ||
      fail "the refusals were not said once: $(cat "$work/flood.out")"
    [ "$(count '*.png')" = 60 ] || fail "$(count '*.png') screenshots, not 60"
    [ "$(count '*.gif')" = 4 ] || fail "$(count '*.gif') clips, not 4"
    [ -e "$work/desktop/kirna_59.png" ] && [ -e "$work/desktop/kirna_3.gif" ] ||
      fail "the captures are not numbered 0 on"
    # A new run of the player starts a new count.
    run flood || fail "the second run did not end well"
    [ "$(count '*')" = 128 ] || fail "$(count '*') files after the second run, not 128"
    [ -e "$work/desktop/kirna_119.png" ] || fail "the second run did not number on"
    ;;
  links)
    outside="$work/outside"
    mkdir -p "$outside"
    printf 'the user'"'"'s notes\n' >"$outside/notes.txt"
    ln -s "$outside/made.png" "$work/desktop/kirna_0.png"
    ln -s "$outside/made.gif" "$work/desktop/kirna_0.gif"
    ln -s "$outside/notes.txt" "$work/desktop/kirna_1.png"
    ln -s "$outside/clip.gif" "$work/desktop/shot.gif"
    cart links <<'EOF'
extcmd("screen") extcmd("screen")
extcmd("rec_frames")
for i = 1, 3 do cls(i) flip() end
extcmd("video")
extcmd("set_filename", "shot")
extcmd("video")
printh("done")
EOF
    run links || fail "the cart did not end well: $(cat "$work/links.out")"
    [ -z "$(ls -A "$outside" | grep -vx notes.txt)" ] ||
      fail "a capture was written through a link: $(ls -A "$outside" | tr '\n' ' ')"
    [ "$(cat "$outside/notes.txt")" = "the user's notes" ] || fail "the user's notes changed"
    for name in kirna_0.png kirna_0.gif kirna_1.png shot.gif; do
      [ -L "$work/desktop/$name" ] || fail "the link $name was replaced"
    done
    for name in kirna_2.png kirna_3.png kirna_1.gif shot_0.gif; do
      [ -f "$work/desktop/$name" ] && [ ! -L "$work/desktop/$name" ] || fail "no capture $name"
    done
    ;;
  names)
    # The 64th byte of the long name is cut away; "sub/up" would reach into
    # a folder of the desktop.
    long="$(printf 'n%.0s' $(seq 64))"
    mkdir "$work/desktop/sub" || exit 1
    cart names <<EOF
extcmd("set_filename", "boss!") extcmd("screen")
extcmd("set_filename", "a+b(c)") extcmd("screen")
extcmd("set_filename", "-x y") extcmd("screen")
extcmd("set_filename", "\\n-x y\\t") extcmd("screen")
extcmd("set_filename", "-rf") extcmd("screen")
extcmd("set_filename", "a\\\\b") extcmd("screen")
extcmd("set_filename", "shot.one") extcmd("screen")
extcmd("set_filename", "$long") extcmd("screen")
extcmd("set_filename", "sub/up") extcmd("screen")
printh("done")
EOF
    run names || fail "the cart did not end well: $(cat "$work/names.out")"
    [ -z "$(ls -A "$work/desktop/sub")" ] || fail "a capture left its folder"
    want="$(printf '%s\n' '_-x y_.png' '_rf.png' '_x y.png' 'a+b(c).png' 'a\b.png' 'boss!.png' 'kirna_0.png' \
      "${long:1}.png" 'shot.png' 'sub')"
    got="$(cd "$work/desktop" && LC_ALL=C ls -A)"
    [ "$got" = "$want" ] || fail "$(printf 'the desktop holds (- wanted, + found):\n%s' \
      "$(diff <(echo "$want") <(echo "$got"))")"
    ;;
  refused)
    # Two small clips of the same frames, "keep" and "copy"; then 16 seconds
    # of noise, saved as "big" at scale 5 (some 45 MB), and the same clip at
    # scale 6 under the same name, which does not fit the rest of the 64 MiB
    # and is refused while it is written. That spends the budget: a clip
    # under "keep" again, one under a new name and a screenshot are refused
    # at once. The test clock runs the 479 recorded frames without waiting.
    cart refused <<'EOF'
extcmd("rec_frames")
cls(1) rectfill(10, 10, 50, 50, 8) flip()
cls(2) flip()
extcmd("set_filename", "keep") extcmd("video", 1)
extcmd("set_filename", "copy") extcmd("video", 1)
srand(1)
for a = 0x8000, 0xfffc, 4 do poke4(a, rnd(-1)) end
extcmd("rec_frames")
for i = 1, 479 do memcpy(0x6000, 0x8000 + i * 37 % 0x6000, 0x2000) flip() end
extcmd("set_filename", "big") extcmd("video", 5)
printh("big saved")
extcmd("video", 6)
extcmd("set_filename", "keep") extcmd("video", 1)
extcmd("set_filename", "other") extcmd("video", 1)
extcmd("screen")
printh("done")
EOF
    run refused -test_clock 34 || fail "the cart did not end well: $(cat "$work/refused.out")"
    grep -qx done "$work/refused.out" || fail "the cart did not run on: $(cat "$work/refused.out")"
    got="$(cd "$work/desktop" && LC_ALL=C ls -A | tr '\n' ' ')"
    [ "$got" = "big.gif copy.gif keep.gif " ] || fail "the desktop holds $got, not big.gif copy.gif keep.gif"
    cmp -s "$work/desktop/keep.gif" "$work/desktop/copy.gif" ||
      fail "keep.gif is not the clip it was ($(stat -c %s "$work/desktop/keep.gif" 2>&1) bytes)"
    # The clip at scale 5, whole: 640 pixels wide, ending in the GIF trailer.
    big="$work/desktop/big.gif"
    [ "$(head -c 6 "$big" 2>/dev/null)" = GIF89a ] &&
      [ "$(od -An -tu2 -j6 -N2 --endian=little "$big" | tr -d ' ')" = 640 ] &&
      [ "$(tail -c 1 "$big" | od -An -tx1 | tr -d ' ')" = 3b ] &&
      [ "$(stat -c %s "$big")" -gt 20000000 ] ||
      fail "big.gif is not the whole clip saved first ($(stat -c %s "$big" 2>&1) bytes)"
    ;;
  backups)
    # The cart saves over its own -x file twice (backed up the first time
    # only: then it is the cart's own save), then over 70 files of the
    # user's, each asked twice: 63 of them are backed up and replaced, and
    # past the cap each save is refused and says why. A save again over a
    # file it replaced needs no backup.
    cart backups <<'EOF'
save() save()
for i = 1, 70 do save("f"..i) save("f"..i) end
save("f1") save("f1")
backup()
printh("done")
EOF
    mkdir -p "$work/player/carts"
    for i in $(seq 1 70); do printf 'the user'"'"'s file %d\n' "$i" >"$work/player/carts/f$i.kn"; done
    cp "$work/carts/backups.kn" "$work/started.kn"
    run backups || fail "the cart did not end well: $(tail -3 "$work/backups.out")"
    backups=$(find "$work/player/backup" -type f | wc -l)
    [ "$backups" = 64 ] || fail "$backups backups, not 64"
    find "$work/player/backup" -type f -name '*backups.kn' -exec cmp -s "$work/started.kn" {} \; -print | grep -q . ||
      fail "the -x cart as it was is not among the backups"
    saved=$(grep -cE '^saved (.*/)?(backups|f[0-9]+)\.kn$' "$work/backups.out")
    # Each refusal says why on the console (standard output in exec mode),
    # and no line says less.
    why="save failed: this run's 64 backups are spent; the file was left as it was"
    refused=$(grep -cxF "$why" "$work/backups.out")
    [ "$saved" = 66 ] && [ "$refused" = 7 ] ||
      fail "$saved saves and $refused refusals, not 66 (the -x cart twice, 63 backed up, f1 again) and 7"
    ! grep -x -e 'save failed' -e 'backup failed' "$work/backups.out" >/dev/null ||
      fail "a refusal without its reason: $(grep -cx -e 'save failed' -e 'backup failed' "$work/backups.out") lines"
    for i in 64 70; do
      [ "$(cat "$work/player/carts/f$i.kn")" = "the user's file $i" ] || fail "f$i.kn was replaced unbacked"
    done
    grep -q "^__lua__" "$work/player/carts/f63.kn" || fail "f63.kn is not the cart's save"
    [ "$(tail -2 "$work/backups.out")" = "$(printf "backup failed: this run's 64 backups are spent\ndone")" ] ||
      fail "backup() past the cap did not fail with its reason, or the cart did not run on"
    ;;
  saves)
    # 70 new names, then its own first file again and a file of the user's
    # (neither new), then a folder and a FIFO.
    cart saves <<'EOF'
for i = 1, 70 do save("f"..i) end
save("f1") save("f1")
save("users") save("users")
save("folder") save("fifo")
printh("done")
EOF
    mkdir -p "$work/player/carts/folder.kn"
    mkfifo "$work/player/carts/fifo.kn"
    printf 'the user'"'"'s file\n' >"$work/player/carts/users.kn"
    run saves || fail "the cart did not end well: $(tail -3 "$work/saves.out")"
    made=$(find "$work/player/carts" -maxdepth 1 -type f -name 'f*.kn' | wc -l)
    [ "$made" = 64 ] || fail "$made new files, not 64"
    [ -f "$work/player/carts/f64.kn" ] && [ ! -e "$work/player/carts/f65.kn" ] ||
      fail "the first 64 names are not the ones written"
    why="save failed: this run's 64 new files are spent; nothing was written"
    refused=$(grep -cxF "$why" "$work/saves.out")
    saved=$(grep -cE '^saved (f[0-9]+|users)\.kn$' "$work/saves.out")
    [ "$refused" = 6 ] && [ "$saved" = 66 ] ||
      fail "$saved saves and $refused refusals, not 66 (64 new, f1 again, the user's file) and 6"
    grep -q "^__lua__" "$work/player/carts/users.kn" || fail "the save over the user's file was not made"
    not_a_file="save failed: the name is taken by something that is not a file"
    [ "$(tail -3 "$work/saves.out")" = "$(printf '%s\n%s\ndone' "$not_a_file" "$not_a_file")" ] ||
      fail "a folder and a FIFO were not refused at once: $(tail -5 "$work/saves.out" | tr '\n' '|')"
    [ -d "$work/player/carts/folder.kn" ] && [ -p "$work/player/carts/fifo.kn" ] ||
      fail "the folder or the FIFO was replaced"
    ;;
  killed)
    # A cart records four seconds of noise, then writes clips of it under
    # one name for ever; the player is killed while a clip is being
    # written (a file of the player's open in the desktop).
    cart killed <<'EOF'
extcmd("rec_frames")
for i = 1, 120 do
 for y = 0, 127 do for x = 0, 127, 8 do rectfill(x, y, x + 7, y, flr(rnd(16))) end end
 flip()
end
extcmd("set_filename", "clip")
printh("recorded")
while true do extcmd("video") end
EOF
    (cd "$work/carts" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
      "$kirna" -home "$work/player" -desktop "$work/desktop" -x killed.kn) >"$work/killed.out" 2>&1 &
    pid=$!
    # The descriptors name the desktop by its path without links.
    desktop="$(cd "$work/desktop" && pwd -P)" || exit 1
    writing="" deadline=$((SECONDS + 120))
    while [ -z "$writing" ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
      grep -qx recorded "$work/killed.out" &&
        writing=$(find "/proc/$pid/fd" -lname "$desktop/*" 2>/dev/null | head -1)
      [ -n "$writing" ] || sleep 0.02
    done
    [ -n "$writing" ] || fail "no clip was being written within two minutes: $(tail -3 "$work/killed.out")"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    left=$(find "$work/desktop" -mindepth 1 -name '.*')
    [ -z "$left" ] || fail "the killed player left hidden files: $left"
    ;;
  records)
    # The same cart twice: 64 screenshots spend the run's files, then
    # captures each under a new set name are refused, 10,000 and then
    # 30,000 of them. A refused capture that kept a record of its name would
    # add some 300 bytes each, 6 MB for the 20,000 more; encoded first, it
    # would also take minutes. The allocator reuses freed memory at once
    # (quarantine_size_mb=0 where the player is built with ASan), so that
    # only what is kept shows in the peak; the script's own memory levels
    # off within the first 10,000.
    cart records <<'EOF'
for i = 1, 64 do extcmd("screen", 1) end
for j = 1, tonum(stat(6)) do
 for i = 1, 1000 do extcmd("set_filename", "n"..j.."_"..i) extcmd("screen", 1) end
end
printh("done")
EOF
    peak() { # THOUSANDS: into kb, the peak resident size in kB of a run refusing that many captures
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0" /usr/bin/time -f %M -o "$work/peak" \
        env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$kirna" -home "$work/player" \
        -desktop "$work/desktop" -p "$1" -x "$work/carts/records.kn" >"$work/records.out" 2>&1 &&
        grep -qx done "$work/records.out" ||
        fail "the cart refusing ${1},000 captures did not end well: $(tail -3 "$work/records.out")"
      kb=$(tail -1 "$work/peak")
    }
    peak 10
    few=$kb
    peak 30
    many=$kb
    echo "peak: $few kB refusing 10,000 captures, $many kB refusing 30,000"
    [ "$(count '*.png')" = 128 ] || fail "$(count '*.png') screenshots, not 64 a run"
    [ "$few" -gt 0 ] && [ "$((many - few))" -lt 2048 ] ||
      fail "20,000 more refused captures grew the player from $few kB to $many kB"
    ;;
  *)
    echo "no part $part"
    exit 2
    ;;
esac
exit "$failed"
