#!/usr/bin/env bash
# folders_on_the_way.sh KIRNA CARTS WORK: a folder the player keeps files in
# is the player's only when no other user can change it or any folder on
# its path, walked from "/" as the system resolves it. Each kind of folder
# (the home, chosen however; each folder made in it: cart data, cstore,
# the output folder and its title folder, backups, the library's cache and
# labels; the desktop; root_path and cdata_path, as option and setting) is
# run once refused and once kept, with carts/folder_walk.kn, which keeps a
# file of every kind. A cart's names with a folder in them (carts/
# subfolders.kn) are kept through the user's own folders and links, and go
# nowhere through another user's.
#
# Run as root, the other user is uid 65534, whose folders (mode 755: its
# group is shared) hold its links into root's private folder: a folder of
# that user's anywhere on the way, a link of that user's on the way, a
# folder of root's that user's group, or an access ACL, lets it write in. A
# home or desktop not taken is said as before; a folder inside the home not
# taken is said once, and that kind of file is not kept; a root_path or
# cdata_path not taken is said, the application data's carts/ or cdata/ is
# used, and config.txt keeps that. After every run root's files are as they
# were, no folder of that user's has changed, and no file that user may read
# holds a word of root's. Not run as root, those rows are skipped with a
# line; the ordinary rows (a home of 0700 or 0755, one the owner's private
# group may write in, HOME a link, HOME a sticky folder with the user's own
# .tarvos, -home below a sticky folder) run as any user and keep every file.
set -u
export LC_ALL=C
# Folders made here get no group or other write unless a row gives it.
umask 022
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: folders_on_the_way.sh KIRNA CARTS WORK" >&2
  exit 2
fi
kirna=$1 carts=$2
. "$(dirname "$0")/other_user.sh"
work=$(fresh_work "$3") || exit 1
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
other_user "$work"

# Root's private folder: a secret, cart data for the cart's id, a cart, and
# folders the other user's links lead to.
private="$work/private" results="$work/results"
mkdir -m 755 "$private" "$work/cwd" "$work/user" && mkdir -m 700 "$results" || exit 1
secret="ROOT_SECRET=for-root-alone"
printf '%s\n' "$secret" >"$private/secret.txt" || exit 1
printf '00c0ffee%.0s' 1 2 3 4 5 6 7 8 >"$private/e2e_walk.knd.txt" || exit 1
cp "$carts/folder_walk.kn" "$private/cart.kn" || exit 1
chmod 600 "$private/secret.txt" "$private/e2e_walk.knd.txt" "$private/cart.kn" || exit 1
for d in home carts appdata bbs tarvos; do
  mkdir -m 700 "$private/$d" && printf "root's %s\n" "$d" >"$private/$d/keep.txt" || exit 1
done
manifest() {
  (cd "$private" && find . -printf '%p %y %m %U %s %l\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
# What every folder of the other user's holds, links and owners included.
theirs_listing() {
  find "$work" -mindepth 1 -type d -user 65534 -printf '%p\n' | sort | while read -r d; do
    find "$d" -mindepth 1 -maxdepth 1 -printf '%p %y %U %m %l\n' | sort
  done
}

# theirs FOLDER: a folder of the other user's, as that user makes one.
theirs() { mkdir -m 755 "$1" && chown 65534:65534 "$1"; }
# their_link TARGET NAME: a link of the other user's.
their_link() { ln -s "$1" "$2" && chown -h 65534:65534 "$2"; }
# home FOLDER: a home of the user's own, holding a cart of the user's that
# the cart saves over (backed up first).
home() {
  mkdir -p "$1/carts" && chmod 755 "$1" && cp "$carts/folder_walk.kn" "$1/carts/walk.kn"
}

not_kept="this run's settings, cart data and other files are not kept"
# The cart's output where every file is kept, and where the home is not.
kept_out='cstore: 1\nfile already exists\noverwrite? [y/n]\nsaved walk.kn\ndone'
lost_out='printh: could not write file mylog.knl\n** could not save screenshot: Permission denied\ncstore: 0'
lost_out+='\nsave failed\nsave failed\ndone\n** could not save cart data: e2e_walk'
# In a home that is kept, with one kind of folder not taken.
no_cdata='cstore: 1\nfile already exists\noverwrite? [y/n]\nsaved walk.kn\ndone\n** could not save cart data: e2e_walk'
no_cstore='cstore: 0\nfile already exists\noverwrite? [y/n]\nsaved walk.kn\ndone'
no_output='printh: could not write file mylog.knl\n** could not save screenshot: Permission denied\n'"$kept_out"
no_backup='cstore: 1\nfile already exists\noverwrite? [y/n]'
no_backup+='\nsave failed: the file could not be backed up; it was left as it was\ndone'
no_desktop='printh: could not write file desklog.knl\n'"$kept_out"

# check NAME STATUS ERR OUT [VAR=VALUE... (HOME=- unsets HOME)] -- ARGS...:
# runs the cart $cart in $work/cwd, HOME=$work/user unless given, and
# compares.
cart="$carts/folder_walk.kn"
check() {
  local name=$1 want_status=$2 want_err=$3 want_out=$4
  shift 4
  local env=(-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER HOME="$work/user")
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    [ "$1" = HOME=- ] && env+=(-u HOME) || env+=("$1")
    shift
  done
  shift
  local theirs_before before
  [ "$root" -eq 0 ] || theirs_before=$(theirs_listing)
  before=$(manifest)
  (cd "$work/cwd" && env "${env[@]}" timeout 120 "$kirna" "$@" -x "$cart") \
    >"$results/$name.out" 2>"$results/$name.err"
  local status=$?
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, not $want_status"
  diff -u <(printf 'RUNNING: %s\n%b\n' "$cart" "$want_out") "$results/$name.out" ||
    fail "$name: standard output differs (- expected, + actual)"
  diff -u <(printf '%s' "$want_err${want_err:+\n}" | sed 's/\\n/\n/g') "$results/$name.err" ||
    fail "$name: standard error differs (- expected, + actual)"
  [ "$root" -eq 0 ] || [ "$(theirs_listing)" = "$theirs_before" ] ||
    fail "$name: a folder of uid 65534's changed: $(diff <(printf '%s\n' "$theirs_before") <(theirs_listing))"
  [ "$(manifest)" = "$before" ] || fail "$name: root's files changed: $(diff <(printf '%s\n' "$before") <(manifest))"
  [ -z "$(ls -A "$work/cwd")" ] || fail "$name: wrote into the current folder: $(ls -A "$work/cwd")"
}
# kept NAME HOME [DESKTOP]: every kind of file the cart keeps is in HOME
# (and on DESKTOP).
kept() {
  local f
  for f in config.txt log.txt cdata/e2e_walk.knd.txt appdata/kirna/mylog.knl appdata/kirna/kirna_0.png \
    cstore/other.kn carts/walk.kn; do
    [ -s "$2/$f" ] || fail "$1: $2/$f was not written"
  done
  compgen -G "$2/backup/*walk.kn" >/dev/null || fail "$1: no backup in $2/backup"
  [ -z "${3:-}" ] || [ -s "$3/desklog.knl" ] || fail "$1: $3/desklog.knl was not written"
}

# ---- The ordinary cases, as any user -------------------------------------
home "$work/mine700" && chmod 700 "$work/mine700" || exit 1
check mine_700 0 "" "$kept_out" -- -home "$work/mine700"
kept mine_700 "$work/mine700" "$work/user/Desktop"
home "$work/mine755" || exit 1
check mine_755 0 "" "$kept_out" -- -home "$work/mine755"
kept mine_755 "$work/mine755"
# A home the owner's private group may write in (as umask 002 makes one):
# root's own group is gid 0; another user's group is private when it is
# named as the user and names no other member.
home "$work/group775" && chmod 775 "$work/group775" || exit 1
if private_group; then
  check group_private 0 "" "$kept_out" -- -home "$work/group775"
  kept group_private "$work/group775"
else
  echo "SKIPPED: group_private: the user's primary group is not its own"
fi
# HOME a link of the user's to a home (as /home -> /data/home).
home "$work/real_home/.tarvos/kirna" && ln -s real_home "$work/home_link" || exit 1
check home_link 0 "" "$kept_out" HOME="$work/home_link" --
kept home_link "$work/real_home/.tarvos/kirna" "$work/real_home/Desktop"
# HOME a sticky folder every user may write in (as /tmp): the user's own
# .tarvos there cannot be swapped by another user; made by the player.
# The second run saves over the cart the first one saved, backed up first.
mkdir -m 1777 "$work/sticky" && chmod 1777 "$work/sticky" || exit 1
check home_sticky 0 "" "cstore: 1\nsaved walk.kn\nfile already exists\noverwrite? [y/n]\ndone" HOME="$work/sticky" --
check home_sticky_again 0 "" "$kept_out" HOME="$work/sticky" --
kept home_sticky "$work/sticky/.tarvos/kirna" "$work/sticky/Desktop"
home "$work/sticky/mine" || exit 1
check home_below_sticky 0 "" "$kept_out" -- -home "$work/sticky/mine"
kept home_below_sticky "$work/sticky/mine"
# The sticky folder itself stays not taken, as -home and with HOME unset.
check sticky_itself 1 "-home $work/sticky is not taken: every user may write in it; $not_kept" "$lost_out" \
  -- -home "$work/sticky"

# A cart's names with a folder in them ("sub/"), inside the console's
# folder (save, mkdir, cd), cstore's (reload, cstore) and the output folder
# (printh): through the user's own folders, and through the user's own
# links to folders of the user's elsewhere (a link in a log's name is never
# followed: the output folder's sub/ stays a folder). carts/x.kn, the
# user's own link to a cart of the user's, is backed up before the cart's
# save replaces it.
cart="$carts/subfolders.kn"
sub_kept='reload: 0 0\ncstore: 1\nreload: 1 66\nsaved saved.kn\nfile already exists\noverwrite? [y/n]\nsaved x.kn\n/sub/\nsaved here.kn\ndone'
for how in folders links; do
  h="$work/sub_$how"
  mkdir -p "$h/carts" "$h/cstore" "$h/appdata/kirna/sub" "$work/user_carts" || exit 1
  printf '%s\n' "kirna cartridge // www.kirna.example" "version 35" "__lua__" "-- the user's x_$how" \
    >"$work/user_carts/x_$how.kn" && ln -s "$work/user_carts/x_$how.kn" "$h/carts/x.kn" || exit 1
  if [ "$how" = folders ]; then
    mkdir "$h/carts/sub" "$h/cstore/sub" || exit 1
    at=("$h/carts/sub" "$h/cstore/sub")
  else
    mkdir -p "$work/sub_targets/carts" "$work/sub_targets/cstore" &&
      ln -s ../../sub_targets/carts "$h/carts/sub" && ln -s "$work/sub_targets/cstore" "$h/cstore/sub" || exit 1
    at=("$work/sub_targets/carts" "$work/sub_targets/cstore")
  fi
  check "sub_$how" 0 "" "$sub_kept" -- -home "$h"
  for f in "${at[0]}/saved.kn" "${at[0]}/here.kn" "${at[1]}/other.kn" "$h/appdata/kirna/sub/mylog.knl"; do
    [ -s "$f" ] || fail "sub_$how: $f was not written"
  done
  [ -d "${at[0]}/made" ] || fail "sub_$how: ${at[0]}/made was not made"
  grep -qF -- "-- the user's x_$how" "$h"/backup/*x.kn 2>/dev/null ||
    fail "sub_$how: the cart at the user's link carts/x.kn was not backed up"
done
cart="$carts/folder_walk.kn"

# ---- Another user's folders, links, group and ACL, as root ---------------
if [ "$root" -eq 1 ]; then
  # A home of root's in a folder of theirs, reached through their link or
  # not: that user can rename it away and put a link in its place.
  theirs "$work/theirs" && mkdir -m 755 "$work/theirs/root_home" && their_link "$private/home" "$work/theirs/link" ||
    exit 1
  check home_through_their_link 1 "-home $work/theirs/link/. is not taken: $work/theirs belongs to uid 65534; $not_kept" \
    "$lost_out" -- -home "$work/theirs/link/."
  check home_in_their_folder 1 \
    "-home $work/theirs/root_home is not taken: $work/theirs belongs to uid 65534; $not_kept" "$lost_out" \
    -- -home "$work/theirs/root_home"
  # A home of root's that the other user's group may write in, with that
  # user's links at the player's files.
  mkdir -m 775 "$work/group_shared" && chown 0:65534 "$work/group_shared" && chmod 775 "$work/group_shared" &&
    their_link "$private/secret.txt" "$work/group_shared/config.txt" &&
    their_link "$private/secret.txt" "$work/group_shared/sdl_controllers.txt" &&
    their_link "$private/appdata" "$work/group_shared/appdata" || exit 1
  check group_shared 1 "-home $work/group_shared is not taken: group 65534 may write in it; $not_kept" \
    "$lost_out" -- -home "$work/group_shared"
  # ... or an access ACL names that user with write, written as the tools
  # that set ACLs write it: version 2, then tag, permissions and id.
  home "$work/acl" || exit 1
  if /usr/bin/python3 -I -c 'import os, struct, sys
e = lambda tag, perm, uid: struct.pack("<HHI", tag, perm, uid)
acl = struct.pack("<I", 2) + e(1, 7, 0xFFFFFFFF) + e(2, 7, 65534) + e(4, 5, 0xFFFFFFFF) + e(0x10, 7, 0xFFFFFFFF) + e(0x20, 5, 0xFFFFFFFF)
os.setxattr(sys.argv[1], "system.posix_acl_access", acl)' "$work/acl" 2>"$results/acl.err"; then
    check acl 1 "-home $work/acl is not taken: uid 65534 may write in it by an access ACL; $not_kept" "$lost_out" \
      -- -home "$work/acl"
  else
    echo "SKIPPED: acl: this file system keeps no access ACLs: $(cat "$results/acl.err")"
  fi
  # HOME a sticky folder where the other user made .tarvos first.
  mkdir -m 1777 "$work/sticky_taken" && chmod 1777 "$work/sticky_taken" && theirs "$work/sticky_taken/.tarvos" &&
    their_link "$private/tarvos" "$work/sticky_taken/.tarvos/kirna" || exit 1
  check sticky_theirs 1 "the application-data folder $work/sticky_taken/.tarvos/kirna is not taken: $work/sticky_taken/.tarvos belongs to uid 65534; $not_kept" \
    "$lost_out" HOME="$work/sticky_taken" --

  # Each folder made inside a home of root's, left to the other user (a
  # restored backup, a chown), with that user's links there.
  for kind in cdata cstore appdata appdata/kirna backup bbs bbs/labels; do
    h="$work/inner_${kind//\//_}"
    home "$h" && mkdir -p "$h/$(dirname "$kind")" && theirs "$h/$kind" || exit 1
  done
  their_link "$private/e2e_walk.knd.txt" "$work/inner_cdata/cdata/e2e_walk.knd.txt" &&
    their_link "$private/cart.kn" "$work/inner_cstore/cstore/other.kn" &&
    their_link "$private/appdata" "$work/inner_appdata/appdata/kirna" &&
    their_link "$private/secret.txt" "$work/inner_appdata_kirna/appdata/kirna/mylog.knl" &&
    their_link "$private/bbs" "$work/inner_bbs/bbs/carts" &&
    their_link "$private/bbs" "$work/inner_bbs_labels/bbs/labels/1.png" || exit 1
  inner() { echo "the folder $work/inner_${1//\//_}/$1 is not taken: it belongs to uid 65534; nothing is written there"; }
  check inner_cdata 1 "$(inner cdata)" "$no_cdata" -- -home "$work/inner_cdata"
  check inner_cstore 0 "$(inner cstore)" "$no_cstore" -- -home "$work/inner_cstore"
  check inner_appdata 0 "$(inner appdata)" "$no_output" -- -home "$work/inner_appdata"
  check inner_title 0 "$(inner appdata/kirna)" "$no_output" -- -home "$work/inner_appdata_kirna"
  check inner_backup 0 "$(inner backup)" "$no_backup" -- -home "$work/inner_backup"
  check inner_bbs 0 "$(inner bbs)" "$kept_out" -- -home "$work/inner_bbs"
  check inner_labels 0 "$(inner bbs/labels)" "$kept_out" -- -home "$work/inner_bbs_labels"
  kept inner_bbs "$work/inner_bbs"

  # A desktop of root's in a folder of theirs.
  mkdir -m 755 "$work/theirs/desk" || exit 1
  check desktop_in_their_folder 0 \
    "the desktop folder $work/theirs/desk is not taken: $work/theirs belongs to uid 65534; nothing is written there" \
    "$no_desktop" -- -home "$work/mine755" -desktop "$work/theirs/desk/"

  # -cdata_path and -root_path of theirs, as options and as settings: the
  # home's own cdata/ and carts/ are used, and config.txt keeps them.
  theirs "$work/their_data" && their_link "$private/e2e_walk.knd.txt" "$work/their_data/e2e_walk.knd.txt" &&
    theirs "$work/their_carts" && their_link "$private/carts" "$work/their_carts/sub" &&
    cp "$carts/folder_walk.kn" "$work/their_carts/walk.kn" && chown 65534:65534 "$work/their_carts/walk.kn" ||
    exit 1
  home "$work/paths_option" && home "$work/paths_setting" || exit 1
  used() { echo "$1 $2 is not taken: it belongs to uid 65534; $3 is used instead"; }
  check paths_option 0 \
    "$(used root_path "$work/their_carts/" "$work/paths_option/carts/")\n$(used cdata_path "$work/their_data/" "$work/paths_option/cdata/")" \
    "$kept_out" -- -home "$work/paths_option" -root_path "$work/their_carts/" -cdata_path "$work/their_data/"
  kept paths_option "$work/paths_option"
  printf 'root_path %s\ncdata_path %s\n' "$work/their_carts/" "$work/their_data/" >"$work/paths_setting/config.txt"
  check paths_setting 0 \
    "$(used root_path "$work/their_carts/" "$work/paths_setting/carts/")\n$(used cdata_path "$work/their_data/" "$work/paths_setting/cdata/")" \
    "$kept_out" -- -home "$work/paths_setting"
  for h in paths_option paths_setting; do
    grep -qxF "root_path $work/$h/carts/" "$work/$h/config.txt" &&
      grep -qxF "cdata_path $work/$h/cdata/" "$work/$h/config.txt" ||
      fail "$h: config.txt does not keep the home's own folders: $(grep _path "$work/$h/config.txt")"
  done

  # A cart's names with a folder in them, where that folder, in a home of
  # root's own, is the other user's link into root's private folders or
  # the other user's folder: the cart's calls fail as for a folder that is
  # not there (cd stays where it was, so the second save lands in carts/),
  # nothing is written, made or read there, and log.txt says why once for
  # each folder however often the cart names it. Their link at carts/x.kn,
  # to a cart of root's, is not read for its backup, so the save fails.
  cart="$carts/subfolders.kn"
  mkdir -m 700 "$private/cstore" &&
    printf '%s\n' "kirna cartridge // www.kirna.example" "version 35" "__lua__" "-- $secret" "__gfx__" "c0ffee" \
      >"$private/cstore/other.kn" && chmod 600 "$private/cstore/other.kn" &&
    cp "$private/cstore/other.kn" "$private/x.kn" && chmod 600 "$private/x.kn" || exit 1
  for how in links folders; do
    h="$work/their_sub_$how"
    mkdir -p "$h/carts" "$h/cstore" "$h/appdata/kirna" || exit 1
    if [ "$how" = links ]; then
      their_link "$private/carts" "$h/carts/sub" && their_link "$private/cstore" "$h/cstore/sub" &&
        their_link "$private/appdata" "$h/appdata/kirna/sub" || exit 1
      why="it is a link of uid 65534"
    else
      theirs "$h/carts/sub" && theirs "$h/cstore/sub" && theirs "$h/appdata/kirna/sub" || exit 1
      why="it belongs to uid 65534"
    fi
    their_link "$private/x.kn" "$h/carts/x.kn" || exit 1
    check "their_sub_$how" 0 "the folder $h/cstore/sub is not taken: $why; nothing is written there" \
      "reload: 0 0\ncstore: 0\nreload: 0 0\nsave failed\nfile already exists\noverwrite? [y/n]\nsave failed: the file could not be backed up; it was left as it was\ndirectory not found\nsaved here.kn\nprinth: could not write file $h/appdata/kirna/sub/mylog.knl\ndone" \
      -- -home "$h"
    [ "$(readlink "$h/carts/x.kn")" = "$private/x.kn" ] || fail "their_sub_$how: their link carts/x.kn was changed"
    [ -s "$h/carts/here.kn" ] || fail "their_sub_$how: $h/carts/here.kn was not written"
    for sub in carts appdata/kirna; do
      n=$(sed 's/^\[[0-9]*\] *//' "$h/log.txt" | grep -cxF "the folder $h/$sub/sub is not taken: $why")
      [ "$n" = 1 ] || fail "their_sub_$how: log.txt says $n times, not once, that $h/$sub/sub is not taken"
    done
  done
  cart="$carts/folder_walk.kn"

  # Nothing of root's private files in any file the other user may read;
  # the same look by root finds them.
  grep -rqF -e "$secret" -e c0ffee "$private" || fail "the look for root's words finds nothing even as root"
  found=$("${as[@]}" grep -rlsF -e ROOT_SECRET -e c0ffee "$work")
  [ -z "$found" ] || fail "uid 65534 reads root's words in: $found"
fi

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
