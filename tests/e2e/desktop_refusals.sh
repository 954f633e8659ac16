#!/usr/bin/env bash
# desktop_refusals.sh KIRNA WORK PART: exec runs whose carts write to the
# desktop where it must not be written, or under names that begin with a
# dot. PART is one of
#   long_home    a HOME too long for the path buffers: the captures are
#                refused and nothing lands in the current folder; with no
#                HOME at all the names stand alone there;
#   no_folder    with -desktop naming a missing folder, refused log files
#                and refused captures make no folder; a log that is written
#                makes it;
#   dotted_logs  a log file whose own name begins with "." (".bashrc",
#                ".txt", an empty last part) is written as any other, in
#                the output folder and on the desktop; nothing is said;
#   failed_captures  captures the desktop cannot take (a file in its place,
#                a full disk) each say so once, with the folder and the
#                reason, and leave nothing; the cart runs on.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: desktop_refusals.sh KIRNA WORK PART" >&2
  exit 2
fi
kirna="$1" work="$2" part="$3"
rm -rf -- "$work" && mkdir -p "$work/carts" || exit 1
failed=0

cart() {
  { printf 'kirna cartridge // www.kirna.example\nversion 35\n__lua__\n'; cat; } >"$work/carts/$1.kn"
}
# run CART [OPTION...]: an exec run from the carts folder, its output in
# $work/CART.out and its status in $status. HOME is $work/home unless
# home_env says otherwise (env's arguments).
home_env=(HOME="$work/home")
run() {
  local name=$1
  shift
  (cd "$work/carts" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${home_env[@]}" \
    timeout 120 "$kirna" -home "$work/player" "$@" -x "$name.kn") >"$work/$name.out" 2>&1
  status=$?
}
fail() {
  echo "FAIL $1"
  failed=1
}
# The capture files anywhere below the work folder.
captures() { find "$work" -name '*.png' -o -name '*.gif' | sort; }

case "$part" in
  long_home)
    cart shots <<'EOF'
extcmd("screen")
extcmd("set_filename", "named") extcmd("screen")
extcmd("rec_frames") cls(2) flip() extcmd("video")
printh("done")
EOF
    segment=$(printf '%0250d' 0 | tr 0 h)
    home_env=(HOME="$work/$segment/$segment/$segment/$segment/$segment")
    run shots
    [ "$status" = 0 ] && grep -qx done "$work/shots.out" || fail "the cart did not end well: $(cat "$work/shots.out")"
    [ -z "$(captures)" ] || fail "a HOME too long put captures in: $(captures | tr '\n' ' ')"
    # No HOME: the names stand alone, in the current folder.
    home_env=(-u HOME)
    run shots
    [ "$status" = 0 ] && [ -f "$work/carts/kirna_0.png" ] && [ -f "$work/carts/named.png" ] &&
      [ -f "$work/carts/named.gif" ] ||
      fail "without HOME the captures are not in the current folder: $(captures | tr '\n' ' ')"
    ;;
  no_folder)
    # 64 captures spend the run's files in the output folder; then a capture
    # under a new set name, a clip and a log in a folder of the desktop are
    # refused.
    cart refused <<'EOF'
for i = 1, 64 do extcmd("screen", 1, 1) end
extcmd("set_filename", "new") extcmd("screen") extcmd("screen", 1)
extcmd("rec_frames") cls(2) flip() extcmd("video")
printh("x", "sub/log", false, true)
printh("done")
EOF
    cart written <<'EOF'
printh("written", "log", false, true)
EOF
    run refused -desktop "$work/chosen"
    [ "$status" = 0 ] && grep -qx done "$work/refused.out" || fail "the cart did not end well: $(cat "$work/refused.out")"
    [ "$(find "$work/player" -name '*.png' | wc -l)" = 64 ] || fail "the files were not spent first"
    [ ! -e "$work/chosen" ] || fail "refused captures and logs made the desktop: $(ls -A "$work/chosen" | tr '\n' ' ')"
    run written -desktop "$work/chosen"
    [ "$status" = 0 ] && [ "$(cat "$work/chosen/log.knl" 2>&1)" = written ] ||
      fail "a log that is written did not make the desktop: $(cat "$work/written.out")"
    ;;
  dotted_logs)
    mkdir -p "$work/desktop/logs"
    cart dotted <<'EOF'
printh("one", ".bashrc", false, true)
printh("two", ".txt", false, true)
printh("three", "logs/", false, true)
printh("four", ".x.csv")
printh("five", ".log")
printh("again", ".bashrc", false, true)
printh("done")
EOF
    run dotted -desktop "$work/desktop"
    out="$work/player/appdata/kirna"
    [ "$status" = 0 ] || fail "exit status $status, not 0"
    diff -u <(printf 'RUNNING: dotted.kn\ndone\n') "$work/dotted.out" || fail "standard output differs"
    # FILE | ITS TEXT (lines joined by a blank)
    while IFS='|' read -r file text; do
      [ "$(cat "$file" 2>&1 | paste -sd ' ')" = "$text" ] || fail "$file does not hold '$text': $(cat "$file" 2>&1)"
    done <<FILES
$work/desktop/.bashrc.knl|one again
$work/desktop/.txt|two
$work/desktop/logs/.knl|three
$out/.x.csv|four
$out/.log.knl|five
FILES
    ;;
  failed_captures)
    cart failed <<'CART'
extcmd("screen") extcmd("screen")
extcmd("rec_frames") cls(2) flip() extcmd("video") extcmd("video")
extcmd("set_filename", "named") extcmd("screen")
printh("done")
CART
    # expect WHAT FOLDER REASON: the run's output, each kind said once.
    expect() {
      [ "$status" = 0 ] || fail "$1: exit status $status, not 0"
      diff -u <(printf '%s\n' "RUNNING: failed.kn" "** could not save screenshot: $2: $3" \
        "** could not save gif: $2: $3" "done") "$work/failed.out" || fail "$1: standard output differs"
    }
    mkdir -p "$work/home" && echo "not a folder" >"$work/home/Desktop" || exit 1
    run failed
    expect "a file in the desktop's place" "$work/home/Desktop/" "Not a directory"
    [ "$(cat "$work/home/Desktop")" = "not a folder" ] || fail "the file in the desktop's place changed"
    # A disk with no room: a file-size limit of 0 fails every write, as
    # root too, but not the pipe that takes the output.
    mkdir -p "$work/desk" || exit 1
    (trap '' XFSZ && ulimit -f 0 && cd "$work/carts" &&
      exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${home_env[@]}" \
        timeout 120 "$kirna" -home "$work/player" -desktop "$work/desk" -x failed.kn) 2>&1 | cat >"$work/failed.out"
    status=${PIPESTATUS[0]}
    expect "a full disk" "$work/desk/" "File too large"
    [ -z "$(ls -A "$work/desk")" ] || fail "the failed captures left: $(ls -A "$work/desk" | tr '\n' ' ')"
    ;;
  *)
    echo "no part $part"
    exit 2
    ;;
esac
[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
