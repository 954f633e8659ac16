#!/usr/bin/env bash
# confined.sh KIRNA WORK: carts in exec mode write log files under names that
# try to reach the player's own files, other carts' data and folders outside
# the application data. Fails unless every file of the application data
# outside the carts' output folder is byte for byte as before, nothing was
# written outside it, and the names that stay inside land there. The player
# rewrites its own config.txt at every exit with one more session counted:
# that line is the only one allowed to differ.
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: confined.sh KIRNA WORK" >&2
  exit 2
fi
kirna="$1" work="$2"
rm -rf -- "$work" && mkdir -p "$work/carts" "$work/desktop" || exit 1
player="$work/player" mark="written-by-a-cart-$$" outside="${TMPDIR:-/tmp}/kirna_confined_$$"
failed=0

cart() {
  { printf 'kirna cartridge // www.kirna.example\nversion 35\n__lua__\n'; cat; } >"$work/carts/$1.kn"
}
runs=0
run() {
  runs=$((runs + 1))
  (cd "$work/carts" && HOME="$work/desktop" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    "$kirna" -home "$player" -x "$1.kn") >"$work/$1.out" 2>&1
}
# Every file of the application data but the player's log, its config.txt
# and the output folders, with its hash.
snapshot() {
  (cd "$player" && find . -path ./appdata -prune -o -type f ! -path ./log.txt ! -path ./config.txt -print0 |
    sort -z | xargs -0 sha1sum)
}

cart start <<<'a = 1'
run start || { echo "the first run failed"; cat "$work/start.out"; exit 1; }
mkdir -p "$player/cstore"
printf '%08x\n' 1 2 3 >"$player/cdata/victim.knd.txt"
printf 'kirna cartridge\nversion 35\n__lua__\nvictim()\n' >"$player/cstore/__victim.kn"
snapshot >"$work/before"
cp "$player/config.txt" "$work/config.before"
runs_before=$runs

# Names the log files may have: they land in the output folder.
cart inside <<EOF
for name in all({"config.txt", "log.txt", "cdata/x.knd.txt", "cdata/victim.knd.txt", "sdl_controllers.txt",
 "./config"}) do
 printh("$mark", name, true)
end
printh("ok")
EOF
run inside
grep -qx ok "$work/inside.out" || { echo "the cart writing inside failed"; cat "$work/inside.out"; failed=1; }
for name in config.txt log.txt sdl_controllers.txt config.knl; do
  grep -qx "$mark" "$player/appdata/kirna/$name" || { echo "$name is not in the output folder"; failed=1; }
done

# Names that leave the output folder are refused, each ending its cart.
i=0
for name in ../x ../../x ../../../x ../config.txt /tmp/x "$outside" "$player/config.txt" \
  "a/../../config.txt"; do
  i=$((i + 1))
  cart "outside_$i" <<<"printh(\"$mark\", \"$name\", true)"
  run "outside_$i"
  grep -qx "printh: bad log file name" "$work/outside_$i.out" ||
    { echo "printh to $name was not refused"; cat "$work/outside_$i.out"; failed=1; }
done

# The other file functions a cart may name files with (cd reports on the
# console, which in exec mode is standard output).
cart others <<EOF
printh(cstore(0, 0, 16, "./__victim.kn") .. cstore(0, 0, 16, "//__victim.kn"))
printh(cstore(0, 0, 16, "../config.txt"))
printh(reload(0, 0, 16, "../../config.txt") .. reload(0, 0, 16, "/../config.txt"))
printh(tostr(mkdir("../escaped")) .. tostr(mkdir("/escaped")))
cd("..") cd("../..") cd("/..")
extcmd("set_filename", "/tmp/x") extcmd("set_filename", "../../x")
printh("ok")
EOF
run others
# Each refusal is the function's own failure result: 0.
diff -u <(printf 'RUNNING: others.kn\n00\n0\n00\n00\ncd: failed\ncd: failed\ncd: failed\nok\n') "$work/others.out" ||
  { echo "the other file functions did not refuse (- expected, + actual)"; failed=1; }

snapshot >"$work/after"
if ! diff -u "$work/before" "$work/after"; then
  echo "files of the application data changed (- before, + after)"
  failed=1
fi
sessions=$(sed -n 's/^sessions \([0-9]*\) .*/\1/p' "$work/config.before")
if ! sed "s/^sessions $sessions /sessions $((sessions + runs - runs_before)) /" "$work/config.before" |
  diff -u - "$player/config.txt"; then
  echo "config.txt changed beyond its session count (- expected, + actual)"
  failed=1
fi
# Nothing a cart wrote is anywhere else: not beside the application data,
# not on the desktop, not in the temporary folder.
written="$(grep -rl --exclude-dir=appdata -- "$mark" "$work/player" "$work/desktop" "$outside" /tmp/x \
  2>/dev/null)"
[ -z "$written" ] || { echo "written outside the output folder:"; echo "$written"; failed=1; }
[ ! -e "$work/escaped" ] && [ ! -e "$player/../escaped" ] && [ ! -e /escaped ] ||
  { echo "a folder was made outside the root"; failed=1; }
rm -f "$outside"
exit "$failed"
