#!/usr/bin/env bash
# unreadable.sh KIRNA WORK CARTS PART: a file the player reads and writes
# back that is there but cannot be read (mode 0200, its owner the user the
# player runs as) is left byte for byte as it was, and log.txt says why;
# only a missing file is made anew. PART is one of:
#   cdata     a cart's data file: the cart runs on zeros through three
#             restarts and its exit, none of whose saves writes the file;
#             the first says "** could not save cart data: ID" on standard
#             output and the run ends with status 1, as for a save that
#             failed. So does a cart that reboots. A cart that goes on
#             into another id's data, whose file can be read, saves that.
#             Once the file can be read, the same run counts on from its
#             words.
#   cstore    a cart file that cstore() would write into: cstore() gives 0.
#   mappings  the application-data sdl_controllers.txt, read by a run with a
#             window (under a private X server), ended by SIGTERM.
# Root reads a file whatever its mode, so run as root the player runs as
# uid 65534 in a home of that user's; where that user cannot reach the
# player, its data.pod or the carts, the test is skipped (status 77) and
# says why.
set -u
if [ $# -ne 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ]; then
  echo "usage: unreadable.sh KIRNA WORK CARTS PART" >&2
  exit 2
fi
kirna=$1 work=$2 carts=$3 part=$4
case "$part" in
  cdata | cstore | mappings) ;;
  *)
    echo "usage: unreadable.sh KIRNA WORK CARTS PART (PART: cdata, cstore or mappings)" >&2
    exit 2
    ;;
esac
fail() {
  echo "FAIL ($part): $*"
  [ ! -f "$work/out.txt" ] || { echo "--- player output" && cat "$work/out.txt"; }
  [ ! -f "$home/log.txt" ] || { echo "--- log.txt" && cat "$home/log.txt"; }
  exit 1
}
rm -rf -- "$work" && mkdir -p "$work" && chmod 755 "$work" || exit 1
home="$work/home"
mkdir -p "$home" || exit 1

as=()
if [ "$(id -u)" -eq 0 ]; then
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all)
  pod="$(dirname "$kirna")/data.pod"
  if ! "${as[@]}" test -x "$kirna" -a -r "$pod" -a -r "$carts/restart_cartdata.kn" -a -x "$work" 2>/dev/null; then
    echo "SKIPPED: uid 65534 cannot reach the player, its data.pod, the carts or $work"
    exit 77
  fi
  chown 65534:65534 "$home" || exit 1
fi
# own FILE...: the files are the running user's (nobody's as root).
own() { [ ${#as[@]} -eq 0 ] || chown 65534:65534 "$@"; }
# player ARG...: the player as that user, with its home; in the current folder.
player() { "${as[@]}" env HOME="$home" "$kirna" -home "$home" "$@"; }
# kept FILE TEXT: FILE holds TEXT byte for byte, is the same file as before
# the run (inode $inode) and still has mode 0200; the log says why.
kept() {
  local file=$1 text=$2 why=$3
  [ "$(stat -c %i:%a "$file" 2>&1)" = "$inode:200" ] ||
    fail "$file was replaced or its mode changed: $(stat -c %i:%a "$file" 2>&1), not $inode:200"
  chmod 600 "$file" && cmp -s "$file" <(printf '%s' "$text") ||
    fail "$file changed: $(od -c "$file" | head -5)"
  grep -qF -- "$why" "$home/log.txt" || fail "log.txt does not say: $why"
}
# unreadable FILE TEXT: FILE made with TEXT, the user's, mode 0200; its
# inode in $inode.
unreadable() {
  printf '%s' "$2" >"$1" && own "$1" && chmod 200 "$1" || fail "cannot make $1"
  inode=$(stat -c %i "$1")
}

case "$part" in
  cdata)
    mkdir -p "$home/cdata" && own "$home/cdata" || exit 1
    file="$home/cdata/e2e_restart.knd.txt"
    text="$(printf '%08x' $((1 << 16)) 0 0 0 0 0 0 0)
$(printf '%08x' 0 0 0 0 0 0 0 0)
"
    unreadable "$file" "$text"
    (cd "$carts" && player -x restart_cartdata.kn) </dev/null >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ "$status" -eq 1 ] || fail "status $status, not 1 (a save that failed)"
    diff -u <(printf '%s\n' "RUNNING: restart_cartdata.kn" "start 0: 0" "** could not save cart data: e2e_restart" \
      "start 1: 0" "start 2: 0" "start 3: 0") "$work/out.txt" || fail "standard output differs"
    grep -qF -- "** could not read cart data $file: Permission denied" "$home/log.txt" ||
      fail "log.txt does not say why the cart data was not read"
    kept "$file" "$text" "** cart data $file left as it is: it could not be read when the cart opened it"
    # A reboot saves the change first, and forgets the cart data: the run
    # still ends as one whose save failed.
    chmod 200 "$file" || exit 1
    (cd "$carts" && player -x cdata_reboot.kn -p e2e_restart) </dev/null >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ "$status" -eq 1 ] || fail "reboot: status $status, not 1 (a save that failed)"
    diff -u <(printf '%s\n' "RUNNING: cdata_reboot.kn" "rebooting" "** could not save cart data: e2e_restart") \
      "$work/out.txt" || fail "reboot: standard output differs"
    kept "$file" "$text" "** cart data $file left as it is: it could not be read when the cart opened it"
    # A cart that reads that data and then goes on into the cart data of
    # another id, whose file can be read, saves that data: only the file
    # that could not be read is held back.
    chmod 200 "$file" || exit 1
    other="$home/cdata/e2e_other.knd.txt"
    printf '%08x%08x%08x%08x%08x%08x%08x%08x\n' $((7 << 16)) 0 0 0 0 0 0 0 >"$other" && own "$other" || exit 1
    cat >"$work/two_ids.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
-- opens the cart data the run parameter names (none: e2e_restart), and
-- restarts into e2e_other, whose word 0 it counts on by one
id=stat(6)
if id=="" then id="e2e_restart" end
cartdata(id)
printh(id..": "..dget(0))
if id=="e2e_other" then dset(0,dget(0)+1) else run("e2e_other") end
CART
    (cd "$work" && player -x two_ids.kn) </dev/null >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ "$status" -eq 0 ] || fail "two ids: status $status, not 0"
    diff -u <(printf '%s\n' "RUNNING: two_ids.kn" "e2e_restart: 0" "e2e_other: 7") "$work/out.txt" ||
      fail "two ids: standard output differs"
    [ "$(head -c 8 "$other")" = 00080000 ] || fail "two ids: e2e_other's data was not saved: $(head -c 8 "$other")"
    kept "$file" "$text" "** could not read cart data $file: Permission denied"
    # Readable again, the same run counts on from word 0 (1) and saves.
    (cd "$carts" && player -x restart_cartdata.kn) </dev/null >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ "$status" -eq 0 ] || fail "status $status with a file that can be read"
    diff -u <(printf '%s\n' "RUNNING: restart_cartdata.kn" "start 0: 1" "start 1: 2" "start 2: 3" "start 3: 4") \
      "$work/out.txt" || fail "standard output differs with a file that can be read"
    [ "$(head -c 8 "$file")" = 00050000 ] || fail "the readable cart data was not saved: $(head -c 8 "$file")"
    ;;
  cstore)
    mkdir -p "$home/cstore" && own "$home/cstore" || exit 1
    file="$home/cstore/other.kn"
    text="kirna cartridge // www.kirna.example
version 35
__lua__
printh(\"the user's own\")
"
    unreadable "$file" "$text"
    (cd "$carts" && player -x cstore_unreadable.kn) </dev/null >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    [ "$status" -eq 0 ] || fail "status $status, not 0"
    diff -u "$carts/cstore_unreadable.out" "$work/out.txt" || fail "standard output differs"
    kept "$file" "$text" "** cstore: $file left as it is: it is there but could not be read as a cart"
    ;;
  mappings)
    . "$(dirname "$0")/xvfb.sh"
    file="$home/sdl_controllers.txt"
    text="// the user's own pads
03000000aa0000001111000000000000,Test Pad,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux,
"
    unreadable "$file" "$text"
    echo "windowed 1" >"$home/config.txt" && own "$home/config.txt" || exit 1
    cat >"$work/frames.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
function _update()
  n = (n or 0) + 1
  printh("frame " .. n)
end
CART
    start_xvfb 640x480
    export SDL_AUDIODRIVER=dummy
    # setpriv and env each hand over to the next program: $app is the player.
    (cd "$work" && exec "${as[@]}" env HOME="$home" "$kirna" -home "$home" "${pace[@]}" -run frames.kn) \
      </dev/null >"$work/out.txt" 2>&1 &
    app=$!
    wait_line "frame 3" "the cart runs"
    kill -s TERM $app
    wait_exit "TERM"
    kept "$file" "$text" "** could not read controller mappings $file: Permission denied; the file is left as it is"
    ;;
esac
echo "ok"
