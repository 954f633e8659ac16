#!/usr/bin/env bash
# desktop_refusals.sh KIRNA WORK PART: exec runs whose carts write to the
# desktop where it must not be written. PART is one of
#   long_home    a HOME too long for the path buffers: the captures are
#                refused and nothing lands in the current folder; with no
#                HOME at all the names stand alone there;
#   no_folder    with -desktop naming a missing folder, refused log files
#                and refused captures make no folder; a log that is written
#                makes it;
#   hidden_logs  a log file whose own name begins with "." (".bashrc",
#                ".txt", an empty last part) is not written, and each such
#                name is said once with its reason; the cart runs on.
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
    # under a new set name, a clip, a hidden log and a log in a folder of
    # the desktop are refused.
    cart refused <<'EOF'
for i = 1, 64 do extcmd("screen", 1, 1) end
extcmd("set_filename", "new") extcmd("screen") extcmd("screen", 1)
extcmd("rec_frames") cls(2) flip() extcmd("video")
printh("x", ".hidden", false, true)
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
  hidden_logs)
    mkdir -p "$work/desktop/logs"
    cart hidden <<'EOF'
printh("hi", ".bashrc", false, true)
printh("hi", ".txt", false, true)
printh("hi", "logs/", false, true)
printh("hi", ".x.csv")
printh("again", ".bashrc", false, true)
printh("hi", "seen.txt", false, true)
printh("done")
EOF
    run hidden -desktop "$work/desktop"
    why=': its name begins with "."'
    out="$work/player/appdata/kirna"
    want="RUNNING: hidden.kn
printh: could not write file $work/desktop/.bashrc.knl$why
printh: could not write file $work/desktop/.txt$why
printh: could not write file $work/desktop/logs/.knl$why
printh: could not write file $out/.x.csv$why
done"
    [ "$status" = 0 ] || fail "exit status $status, not 0"
    diff -u <(printf '%s\n' "$want") "$work/hidden.out" || fail "standard output differs"
    left=$(find "$work/desktop" "$out" -name '.*' 2>/dev/null)
    [ -z "$left" ] || fail "hidden log files were written: $left"
    [ "$(cat "$work/desktop/seen.txt" 2>&1)" = hi ] || fail "the plain log was not written"
    ;;
  *)
    echo "no part $part"
    exit 2
    ;;
esac
[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
