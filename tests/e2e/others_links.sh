#!/usr/bin/env bash
# others_links.sh KIRNA CARTS WORK PART: the player's own files in a home of
# root's own are read only through links of root's: a link of another
# user's at one of their names, which leads to a private file of root's
# (mode 0600, holding words no other user may see), is not read. The link
# stays as it was, root's file keeps its bytes, no file that user may read
# holds a word of it, log.txt says why, and the run ends as for a file that
# is there but cannot be read: config.txt and the favourites are left
# alone; cart data opens as zeros and its save counts as failed (status 1);
# cstore() writes nothing (0) and reload() reads nothing (0). PART is one of
#   exec     config.txt, favourites.txt, cart data and cstore()'s cart file,
#            each in a run of its own in exec mode
#   window   sdl_controllers.txt, read by a run with a window (under a
#            private X server), ended by SIGTERM
# The links are uid 65534's. Not run as root, or where that user cannot
# enter WORK, the test is skipped (status 77) and says why.
set -u
export LC_ALL=C
if [ $# -ne 4 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: others_links.sh KIRNA CARTS WORK PART (PART: exec or window)" >&2
  exit 2
fi
kirna=$1 carts=$2 work=$3 part=$4
case "$part" in
  exec | window) ;;
  *)
    echo "usage: others_links.sh KIRNA CARTS WORK PART (PART: exec or window)" >&2
    exit 2
    ;;
esac
. "$(dirname "$0")/other_user.sh"
work=$(fresh_work "$work") || exit 1
failed=0
# A failure ends a run with a window at once: its waits go on otherwise.
fail() {
  echo "FAIL: $*"
  failed=1
  [ "$part" = exec ] || exit 1
}

other_user "$work"
[ "$root" -eq 1 ] || exit 77

# Root's private files, in a folder only root may write in; what the runs
# print, where only root may look.
private="$work/private" results="$work/results"
mkdir -m 755 "$private" && mkdir -m 700 "$results" || exit 1
secret="ROOT_SECRET=for-root-alone"
printf '%s\n' "$secret" >"$private/secret.txt" || exit 1
# Cart data whose words no other user may see, and a cart whose code and
# first sprite bytes are root's alone.
printf '00c0ffee%.0s' 1 2 3 4 5 6 7 8 >"$private/secret.knd.txt" || exit 1
printf '%s\n' "kirna cartridge // www.kirna.example" "version 35" "__lua__" "-- $secret" "__gfx__" \
  "c0ffee" >"$private/secret.kn" || exit 1
chmod 600 "$private"/* || exit 1
manifest() {
  (cd "$private" && find . -printf '%p %y %m %U %s\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
before=$(manifest)
# The look as that user for root's words: the secret line, the cart data's
# word, the cart's bytes.
words=(-e ROOT_SECRET -e c0ffee)
grep -rqF "${words[@]}" "$private" || fail "the look for root's words finds nothing even as root"

# row NAME STATUS OUTPUT LINK TARGET [WHY...]: in a new home of root's own,
# uid 65534's link LINK (a name in the home) to root's file TARGET; runs
# the cart $work/NAME.kn, which must end with STATUS and print OUTPUT; each
# WHY must be a line of log.txt (@H stands for the home).
row() {
  local name=$1 want_status=$2 want_out=$3 link=$4 target=$5 status why
  shift 5
  local home="$work/$name"
  { [ -d "$home" ] || mkdir -m 755 "$home"; } && mkdir -p "$(dirname "$home/$link")" || exit 1
  ln -s "$private/$target" "$home/$link" && chown -h 65534:65534 "$home/$link" || exit 1
  if [ "$part" = window ]; then
    (cd "$work" && exec env HOME="$home" "$kirna" -home "$home" "${pace[@]}" -run "$name.kn") \
      </dev/null >"$results/$name.out" 2>"$results/$name.err" &
    app=$!
    wait_line "frame 3" "$name: the cart runs" "$results/$name.out"
    kill -s TERM $app
    wait_exit "TERM"
    status=0
  else
    (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER HOME="$home" \
      timeout 120 "$kirna" -home "$home" -x "$name.kn") >"$results/$name.out" 2>"$results/$name.err"
    status=$?
    diff -u <(printf 'RUNNING: %s\n%b\n' "$name.kn" "$want_out") "$results/$name.out" ||
      fail "$name: standard output differs (- expected, + actual)"
  fi
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, not $want_status"
  [ "$(find "$home/$link" -printf '%y %U %l')" = "l 65534 $private/$target" ] ||
    fail "$name: the link at $link changed: $(find "$home/$link" -printf '%y %U %l')"
  # The log's lines without the time and the indent each begins with.
  sed 's/^\[[0-9]*\] *//' "$home/log.txt" >"$results/$name.log"
  for why in "$@"; do
    grep -qxF -- "${why//@H/$home}" "$results/$name.log" || fail "$name: log.txt does not say: ${why//@H/$home}"
  done
  [ "$(manifest)" = "$before" ] || fail "$name: root's files changed: $(diff <(printf '%s\n' "$before") <(manifest))"
  local found
  found=$("${as[@]}" grep -rlsF "${words[@]}" "$home")
  [ -z "$found" ] || fail "$name: uid 65534 reads root's words in: $found"
}
theirs="a link of another user's"

if [ "$part" = exec ]; then
  printf '%s\n' "kirna cartridge // www.kirna.example" "version 35" "__lua__" 'printh("done")' >"$work/config.kn"
  cp "$carts/install_games.kn" "$work/favourites.kn" || exit 1
  cat >"$work/cdata.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
cartdata("e2e_links")
printh("cart data: "..tostr(dget(0), true))
dset(0, dget(0) + 1)
CART
  cat >"$work/cstore.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
printh("reload: "..reload(0x4300, 0, 4, "other.kn").." "..tostr(peek4(0x4300), true))
printh("cstore: "..cstore(0, 0x4300, 4, "other.kn"))
CART
  row config 0 'done' config.txt secret.txt \
    "** could not read config @H/config.txt: $theirs: @H/config.txt" \
    "@H/config.txt left alone: $theirs: @H/config.txt"
  row favourites 0 "$(tail -n +2 "$carts/install_games.out")" favourites.txt secret.txt \
    "could not load favourites file: @H/favourites.txt: $theirs: @H/favourites.txt"
  row cdata 1 'cart data: 0x0000.0000\n** could not save cart data: e2e_links' cdata/e2e_links.knd.txt \
    secret.knd.txt "** could not read cart data @H/cdata/e2e_links.knd.txt: $theirs: @H/cdata/e2e_links.knd.txt" \
    "** cart data @H/cdata/e2e_links.knd.txt left as it is: it could not be read when the cart opened it"
  row cstore 0 'reload: 0 0x0000.0000\ncstore: 0' cstore/other.kn secret.kn \
    "** reload: @H/cstore/other.kn not read: $theirs: @H/cstore/other.kn" \
    "** cstore: @H/cstore/other.kn left as it is: it is there but could not be read as a cart: $theirs: @H/cstore/other.kn"
else
  . "$(dirname "$0")/xvfb.sh"
  printf '%s\n' "kirna cartridge // www.kirna.example" "version 35" "__lua__" "function _update()" \
    '  n = (n or 0) + 1' '  printh("frame " .. n)' "end" >"$work/mappings.kn"
  start_xvfb 640x480
  export SDL_AUDIODRIVER=dummy
  mkdir -m 755 "$work/mappings" && echo "windowed 1" >"$work/mappings/config.txt" || exit 1
  row mappings 0 '' sdl_controllers.txt secret.txt \
    "** could not read controller mappings @H/sdl_controllers.txt: $theirs: @H/sdl_controllers.txt; the file is left as it is"
fi

# Nor anywhere else that user may look.
found=$("${as[@]}" grep -rlsF "${words[@]}" "$work")
[ -z "$found" ] || fail "uid 65534 reads root's words in: $found"

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
