#!/usr/bin/env bash
# deliverable_refused.sh SOURCE_DIR WORK: a platform build this machine
# cannot make (player_mac) is refused by tools/build_deliverable.sh at
# configure time, with the reason and a non-zero status, and leaves nothing
# it made: no build/player_mac, and no build/ when there was none. What was
# there before stays as it was. An ARM player below a path that holds a
# blank is refused at once, before anything is built. The script runs in a
# tree of links to the source's files below WORK (at a path with a blank),
# so that its build folder is WORK's own.
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: deliverable_refused.sh SOURCE_DIR WORK" >&2
  exit 2
fi
src="$1" work="$2"
rm -rf -- "$work" && mkdir -p "$work" || exit 1
failed=0
n=0
# what was there | set-up in the tree | what must hold there afterwards
# link_tree: a new tree of links to the source's files, $tree, in $work/$n.
link_tree() {
  n=$((n + 1))
  tree="$work/$n/source tree"
  mkdir -p "$tree"
  for f in "$src"/*; do
    [ "$(basename "$f")" = build ] || ln -s "$f" "$tree/$(basename "$f")"
  done
}
while IFS='|' read -r what setup check; do
  link_tree
  (cd "$tree" && eval "$setup") || {
    echo "$what: set-up failed"
    failed=1
    continue
  }
  said="$(cd "$work/$n" && timeout 300 "$tree/tools/build_deliverable.sh" player_mac 2>&1)"
  status=$?
  problem=
  [ "$status" -ne 0 ] || problem="status 0"
  grep -q 'it needs macOS' <<<"$said" || problem="${problem:+$problem; }no reason given"
  (cd "$tree" && eval "$check") ||
    problem="${problem:+$problem; }build/ holds: $(cd "$tree" && find build 2>/dev/null | head -5 | tr '\n' ' ')"
  if [ -n "$problem" ]; then
    printf 'player_mac, %s: %s; it said:\n%s\n' "$what" "$problem" "$said"
    failed=1
  fi
done <<'CASES'
no build folder|:|[ ! -e build ] && [ ! -L build ]
a build folder with another build in it|mkdir -p build/host && echo keep >build/host/file|[ "$(ls -A build)" = host ] && [ "$(cat build/host/file)" = keep ]
an earlier build/player_mac|mkdir -p build/player_mac && echo keep >build/player_mac/file|[ "$(cat build/player_mac/file)" = keep ]
build/player_mac a link to someone else's folder|mkdir -p build theirs && echo keep >theirs/file && ln -s ../theirs build/player_mac|[ -L build/player_mac ] && [ "$(cat theirs/file)" = keep ]
CASES
# The ARM build's libraries cannot be made below a blank: it says so before
# it builds the host's pod builder (minutes) or makes build/.
link_tree
said="$(cd "$work/$n" && env -u KIRNA_HOST_POD timeout 120 "$tree/tools/build_deliverable.sh" player_dyn 2>&1)"
status=$?
if [ "$status" -ne 1 ] || ! grep -q 'cannot work below a path that holds a blank' <<<"$said" ||
  [ -e "$tree/build" ]; then
  printf 'player_dyn below a blank: status %s%s; it said:\n%s\n' "$status" \
    "$([ ! -e "$tree/build" ] || echo ", and made build/")" "$said"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
