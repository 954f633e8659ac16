#!/usr/bin/env bash
# library_carts.sh KIRNA WORK: a cart is a library cart (stat(101) gives its
# id, save() will not overwrite it) only where it lies in the library's
# folder, the application data's bbs/, and a cart of the console's own
# folder (save() names it from there) only where it lies in that one,
# whatever the folders' names look like: with HOME set; with HOME unset,
# run from another folder, where both folders are relative to it ("carts/",
# "bbs/") and their text stands in other names ("../mybbs/", "hobbs.kn",
# "bbs/carts/"); and with a home not taken (there is no library folder) and
# -root_path elsewhere. Each cart keeps its cart data and its printh file
# where the home is taken.
#
# The home not taken is a folder of uid 65534's: run as root only; as
# another user that row is skipped with a line.
set -u
export LC_ALL=C
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: library_carts.sh KIRNA WORK" >&2
  exit 2
fi
kirna=$1
. "$(dirname "$0")/other_user.sh"
work=$(fresh_work "$2") || exit 1
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
other_user "$work"

cart='kirna cartridge // www.kirna.example
version 35
__lua__
printh("stat(101): "..tostring(stat(101)))
save()
printh("here", "where")
cartdata("e2e_where")
dset(0, 1)'
# A fresh tree for each row: the carts, HOME h/ (its application data made
# as the player makes it) and uid 65534's home theirs/.
run="$work/run"
layout() {
  rm -rf -- "$run" && mkdir -p "$run" || exit 1
  local f
  for f in play/where.kn mybbs/where.kn other/hobbs.kn other/carts/deep/where.kn other/bbs/carts/where.kn \
    h/.tarvos/kirna/carts/deep/where.kn h/.tarvos/kirna/bbs/carts/where.kn; do
    mkdir -p "$run/$(dirname "$f")" && printf '%s\n' "$cart" >"$run/$f" || exit 1
  done
  mkdir -m 755 "$run/theirs" "$run/elsewhere" && chown 65534:65534 "$run/theirs" 2>/dev/null
  [ "$root" -eq 0 ] || [ "$(stat -c %u "$run/theirs")" = 65534 ] || exit 1
}

kept='cdata/e2e_where.knd.txt appdata/kirna/where.knl'
not_kept='printh: could not write file where.knl\n** could not save cart data: e2e_where'
# NAME | ROOT (1: runs only as root) | HOME (-: unset) | CURRENT FOLDER |
# CART | STATUS | OUTPUT | APPLICATION DATA (its files checked: -, none) |
# ARGUMENTS. @R stands for the row's tree, \n for a line break.
while IFS='|' read -r name needs home cwd cart_name want_status want_out appdata args; do
  [ "$needs" -le "$root" ] || continue
  layout
  # Split before @R is put in: the tree's path may hold a blank.
  read -ra words <<<"$args"
  words=("${words[@]//@R/$run}")
  home=${home//@R/$run} want_out=${want_out//@R/$run}
  [ "$home" = - ] && home_env=(-u HOME) || home_env=(HOME="$home")
  (cd "$run/$cwd" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${home_env[@]}" \
    timeout 120 "$kirna" "${words[@]}" -x "$cart_name") >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, not $want_status: $(cat "$work/$name.err")"
  diff -u <(printf 'RUNNING: %s\n%b\n' "$cart_name" "$want_out") "$work/$name.out" ||
    fail "$name: standard output differs (- expected, + actual)"
  if [ "$appdata" != - ]; then
    for f in $kept; do [ -s "$run/$appdata/$f" ] || fail "$name: $appdata/$f was not written"; done
  fi
done <<CASES
home_local|0|@R/h|play|where.kn|0|stat(101): nil\nsaved @R/play/where.kn|h/.tarvos/kirna|
home_root|0|@R/h|play|../h/.tarvos/kirna/carts/deep/where.kn|0|stat(101): nil\nsaved deep/where.kn|h/.tarvos/kirna|
home_library|0|@R/h|play|../h/.tarvos/kirna/bbs/carts/where.kn|0|stat(101): where\ncan not overwrite bbs cart|h/.tarvos/kirna|
unset_folder_ending_in_bbs|0|-|other|../mybbs/where.kn|0|stat(101): nil\nsaved @R/mybbs/where.kn|other|
unset_name_holding_bbs|0|-|other|hobbs.kn|0|stat(101): nil\nsaved @R/other/hobbs.kn|other|
unset_root|0|-|other|carts/deep/where.kn|0|stat(101): nil\nsaved deep/where.kn|other|
unset_library|0|-|other|bbs/carts/where.kn|0|stat(101): where\ncan not overwrite bbs cart|other|
not_taken|1|@R/h|play|where.kn|1|stat(101): nil\nsave failed: the file could not be backed up; it was left as it was\n$not_kept|-|-home @R/theirs -root_path ../elsewhere/
CASES

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
