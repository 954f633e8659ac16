#!/usr/bin/env bash
# others_folder.sh KIRNA CARTS WORK: a folder the player keeps its files in
# (the application data, chosen by -home, by HOME or, with HOME unset, as
# the current folder; the desktop) is taken only when it belongs to the user
# the player runs as or to root, and not every user may write in it; a
# folder chosen below HOME needs HOME taken too. A folder not taken is
# neither read nor written, one line on standard error says which and why,
# and the cart plays as in a home that cannot be written: its log files,
# screenshot, cstore() file, save() and mkdir() and cart data are not
# written, there or in the current folder, and the run ends with status 1
# (its cart data not saved).
#
# Run as root, the folders of another user's are uid 65534's, holding that
# user's links: log.txt to a file of root's; appdata, cstore, cdata, bbs,
# .tarvos and Desktop to folders only root may write in; config.txt,
# sdl_controllers.txt and an -o file to a private file of root's. Every link
# stays as it was, root's files keep their bytes, and no file uid 65534 may
# read holds a word of the private file or of root's cart data. That user's
# link at log.txt in a home that is taken is left alone too, said, and the
# run keeps no log. Not run as root, those rows are skipped with a line;
# the rows of a folder every user may write in (mode 1777) and of one only
# its owner's group may write in besides (taken, where that group is the
# user's private one; the row is skipped with a line otherwise) run as any
# user.
set -u
export LC_ALL=C
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: others_folder.sh KIRNA CARTS WORK" >&2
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

# What the runs print, where only root may look; root's own files, in
# folders only root may write in, private files among them.
results="$work/results" private="$work/private"
mkdir -m 700 "$results" && mkdir -m 755 "$private" "$work/desk" "$work/cwd" || exit 1
secret="ROOT_SECRET=for-root-alone"
printf '%s\n%s\n' "$secret" "03000000c82d00000000000000000000,Root Pad,a:b0,platform:Linux," >"$private/secret.txt"
printf "root's log\n" >"$private/rootlog.txt" && printf "root's output\n" >"$private/rootout.bin" || exit 1
for d in appdata cstore cdata bbs desktop tarvos/kirna; do
  mkdir -p "$private/$d" && printf "root's %s\n" "$d" >"$private/$d/keep.txt" || exit 1
done
# Root's cart data for the cart's id, whose words no other user may see.
printf '00c0ffee%.0s' 1 2 3 4 5 6 7 8 >"$private/cdata/e2e_others.knd.txt" || exit 1
chmod 600 "$private/secret.txt" "$private/cdata/e2e_others.knd.txt" || exit 1

# manifest: every file of root's private folder, its kind, mode, owner,
# size, link text and bytes.
manifest() {
  (cd "$private" && find . -printf '%p %y %m %U %s %l\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
before=$(manifest)
# listing FOLDER: what the folder holds, links and their owners included.
listing() { find "$1" -mindepth 1 -printf '%P %y %U %m %l\n' | sort; }
# plant FOLDER [LINK:TARGET...]: uid 65534's links into root's files and
# folders, and those given.
plant() {
  local folder=$1 link
  shift
  for link in appdata:appdata cstore:cstore cdata:cdata bbs:bbs .tarvos:tarvos Desktop:desktop \
    config.txt:secret.txt sdl_controllers.txt:secret.txt out.bin:rootout.bin "$@"; do
    ln -s "$private/${link#*:}" "$folder/${link%%:*}" && chown -h 65534:65534 "$folder/${link%%:*}" || exit 1
  done
}
if [ "$root" -eq 1 ]; then
  mkdir -m 755 "$work/theirs" && plant "$work/theirs" log.txt:rootlog.txt && chown 65534:65534 "$work/theirs" ||
    exit 1
  # A home of root's own, holding only that user's link at log.txt.
  mkdir -m 755 "$work/mine" && ln -s "$private/rootlog.txt" "$work/mine/log.txt" &&
    chown -h 65534:65534 "$work/mine/log.txt" || exit 1
fi
# A folder every user may write in (as /tmp), with the other user's links
# where they can be made (but none at log.txt: a log written there could be
# read by every user), and one the owner's group may write in.
mkdir -m 1777 "$work/sticky" && mkdir -m 775 "$work/group" || exit 1
chmod 1777 "$work/sticky" && chmod 775 "$work/group" || exit 1
# That group may write there only where it is the user's private group.
group_needs=0
private_group || { group_needs=2 && echo "SKIPPED: group: the user's primary group is not its own"; }
[ "$root" -eq 0 ] || plant "$work/sticky"

not_kept="this run's settings, cart data and other files are not kept"
# What the cart says where its files are not kept: the desktop's line only
# where the desktop is not taken either.
mylog='printh: could not write file mylog.knl\n' desklog='printh: could not write file desklog.knl\n'
refused='** could not save screenshot: Permission denied\ncstore: 0\nsave failed\ndone\n** could not save cart data: e2e_others'

# NAME | ROOT (1: runs only as root) | HOME (-: unset) | CURRENT FOLDER |
# STATUS | STANDARD ERROR | OUTPUT | ARGUMENTS. @W stands for the work
# folder, \n for a line break.
while IFS='|' read -r name needs home cwd want_status want_err want_out args; do
  [ "$needs" -le "$root" ] || continue
  read -ra words <<<"$args"
  words=("${words[@]//@W/$work}")
  home=${home//@W/$work} cwd=${cwd//@W/$work}
  want_err=${want_err//@W/$work}
  [ "$home" = - ] && home_env=(-u HOME) || home_env=(HOME="$home")
  for f in theirs sticky; do [ ! -d "$work/$f" ] || listing "$work/$f" >"$results/$f.before"; done
  (cd "$cwd" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${home_env[@]}" \
    timeout 120 "$kirna" "${words[@]}" -x "$carts/others_folder.kn") >"$results/$name.out" 2>"$results/$name.err"
  status=$?
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, not $want_status"
  diff -u <(printf 'RUNNING: %s\n%b\n' "$carts/others_folder.kn" "$want_out") "$results/$name.out" ||
    fail "$name: standard output differs (- expected, + actual)"
  diff -u <(printf '%b' "$want_err${want_err:+\n}") "$results/$name.err" ||
    fail "$name: standard error differs (- expected, + actual)"
  for f in theirs sticky; do
    [ ! -d "$work/$f" ] || diff -u "$results/$f.before" <(listing "$work/$f") >/dev/null ||
      fail "$name: $f changed: $(diff "$results/$f.before" <(listing "$work/$f"))"
  done
  [ "$root" -eq 0 ] || [ "$(find "$work/mine/log.txt" -printf '%y %U %l')" = "l 65534 $private/rootlog.txt" ] ||
    fail "$name: the link at $work/mine/log.txt changed"
  [ -z "$(ls -A "$work/cwd")" ] || fail "$name: wrote into the current folder: $(ls -A "$work/cwd")"
  [ "$root" -eq 0 ] || [ "$(manifest)" = "$before" ] ||
    fail "$name: root's files changed: $(diff <(printf '%s\n' "$before") <(manifest))"
done <<CASES
current|1|-|@W/theirs|1|the application-data folder @W/theirs (the current folder: HOME is unset) is not taken: it belongs to uid 65534; $not_kept\n-o out.bin left alone: a link of another user's: out.bin\nthe desktop folder @W/theirs is not taken: it belongs to uid 65534; nothing is written there|$mylog$desklog$refused|-o out.bin
option|1|@W/desk|@W/cwd|1|-home @W/theirs is not taken: it belongs to uid 65534; $not_kept|$mylog$refused|-home @W/theirs
HOME|1|@W/theirs|@W/cwd|1|the application-data folder @W/theirs/.tarvos/kirna is not taken: @W/theirs belongs to uid 65534; $not_kept\nthe desktop folder @W/theirs/Desktop is not taken: @W/theirs belongs to uid 65534; nothing is written there|$mylog$desklog$refused|
sticky|0|@W/desk|@W/cwd|1|-home @W/sticky is not taken: every user may write in it; $not_kept|$mylog$refused|-home @W/sticky
log_link|1|@W/desk|@W/cwd|0|@W/mine/log.txt left alone: a link of another user's: @W/mine/log.txt; this run keeps no log|cstore: 1\nsaved mine.kn\ndone|-home @W/mine
group|$group_needs|@W/desk|@W/cwd|0||cstore: 1\nsaved mine.kn\ndone|-home @W/group
CASES

# A home that is taken keeps the run's files; the log went nowhere where
# the other user's link stood at its name.
for f in config.txt log.txt cdata/e2e_others.knd.txt appdata/kirna/mylog.knl appdata/kirna/kirna_0.png \
  cstore/other.kn carts/mine.kn; do
  [ "$group_needs" -gt "$root" ] || [ -s "$work/group/$f" ] || fail "group: $f was not written"
done
[ "$group_needs" -gt "$root" ] || [ -d "$work/group/carts/made" ] || fail "group: the cart's mkdir made no folder"
[ "$root" -eq 0 ] || [ -s "$work/mine/config.txt" ] || fail "log_link: config.txt was not written"
[ -s "$work/desk/Desktop/desklog.knl" ] || fail "the desktop that is taken has no log file"

# Nothing of root's private file, nor of root's cart data, in any file the
# other user may read; the same look by root finds both.
if [ "$root" -eq 1 ]; then
  grep -rqF -e "$secret" -e c0ffee "$private" || fail "the look for root's words finds nothing even as root"
  found=$("${as[@]}" grep -rlsF -e ROOT_SECRET -e 03000000c82d -e c0ffee "$work")
  [ -z "$found" ] || fail "uid 65534 reads root's words in: $found"
fi

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
