#!/usr/bin/env bash
# data_pod_budget.sh KIRNA WORK PART: a copy of the player beside a crafted
# data.pod (tests/e2e/crafted_pod.sh, from the data.pod beside KIRNA) ends
# with status 1 and its message, having held no more memory than the file's
# one budget (255 times its bytes) allows: its peak resident size is at most
# that of a run of a cart with the real data.pod, plus 128 MiB. PART is one of
#   own      twelve pictures of data.pod itself, each within the budget, share
#            it: the second is refused, and data.pod holds no boot cart;
#   nested   the graphics pod, packed in data.pod's item 1, shares data.pod's
#            budget: it is read only as far as its first picture, so it is
#            not read whole and data.pod cannot be loaded;
#   export   the exporter's runtimes pod, packed in item 7, shares what
#            start-up left of the budget: none of its pictures is read, and
#            the export finds no runtimes;
#   install  data.pod near its budget, which start-up leaves with half of
#            the bytes of item 6 (a games pod of seven 16 KiB games) to
#            spare: install_games() gets those bytes back, as they are the
#            games pod's stored form, and installs every game (status 0).
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: data_pod_budget.sh KIRNA WORK PART" >&2
  exit 2
fi
kirna=$1 work=$2 part=$3
crafted="$(dirname "$0")/crafted_pod.sh"
data_pod="$(dirname "$kirna")/data.pod"
rm -rf -- "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd -P) || exit 1
fail() {
  echo "FAIL: $*"
  exit 1
}
cat >"$work/ends.kn" <<'EOF'
kirna cartridge // www.kirna.example
version 35
__lua__
printh("ran")
EOF
# player NAME [OPTION...]: runs the copy of the player in WORK/NAME with a
# home of its own; its status in $status, its output in WORK/NAME.out and
# its peak resident size in kB in $kb.
player() {
  local name=$1
  shift
  (cd "$work" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0" \
    /usr/bin/time -f %M -o "$work/$name.peak" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    "$work/$name/kirna" -home "$work/$name.home" "$@") >"$work/$name.out" 2>&1
  status=$?
  kb=$(tail -1 "$work/$name.peak")
}
beside() { # NAME: a copy of the player in WORK/NAME
  mkdir -p "$work/$1" && cp "$kirna" "$work/$1/kirna" || fail "cannot copy the player"
}

beside real
cp "$data_pod" "$work/real/data.pod" || fail "no data.pod beside $kirna"
player real -x ends.kn
[ "$status" = 0 ] && grep -qx ran "$work/real.out" || fail "the real data.pod did not run a cart: $(tail -3 "$work/real.out")"
real_kb=$kb

beside "$part"
case "$part" in
  own) "$crafted" tall "$work/own/data.pod" ;;
  nested) "$crafted" nested "$work/nested/data.pod" "$data_pod" 1 ;;
  export) "$crafted" nested "$work/export/data.pod" "$data_pod" 7 ;;
  install)
    # Items 0-2 of data.pod, three empty pictures that take all of the
    # budget but what is to be left (items 3-5) and the games pod (item 6).
    # What start-up leaves: the budget, less the items' bytes, the pictures
    # and the objects of the graphics and font pods (as kirna-pod lists
    # them) beyond their items' bytes, which are credited back.
    "$(dirname "$kirna")/tools/kirna-pod" -t "$data_pod" >"$work/listing.txt" &&
      python3 -I - "$data_pod" "$work/listing.txt" "$work/install/data.pod" <<'PY'
import struct, sys
data_pod, listing, out = sys.argv[1:]
le32 = lambda *ns: b"".join(struct.pack("<I", n) for n in ns)
pod_head = lambda count: b"CPOD" + le32(68, 1) + bytes(32) + le32(count) + bytes(28)
file_chunk = lambda name, data: b"CFIL" + le32(0, len(data)) + name.encode().ljust(64, b"\0") + data
d = open(data_pod, "rb").read()
at, kept, sizes = 76, [], []
for _ in range(3):
    assert d[at:at + 4] == b"CFIL", "data.pod is not a pod of plain file items"
    n = struct.unpack_from("<I", d, at + 8)[0]
    kept.append(d[at:at + 76 + n])
    sizes.append(n)
    at += 76 + n
games = pod_head(8) + file_chunk("unused", b"")
games += b"".join(file_chunk("game %d" % k, bytes([k]) * 16384) for k in range(1, 8))
objects, item = 0, None
for line in open(listing):
    if not line.startswith(" "):
        item = int(line.split()[0])
    elif item in (1, 2):
        words = line.split()
        if words[1] == "bitmap":
            w, h = map(int, words[2].split("x"))
            objects += w * int(words[3].split("-")[0]) // 8 * h + 8 * h
        elif words[1] == "palette":
            objects += 768
        elif words[1] == "file":
            objects += int(words[2])
        else:
            sys.exit("no cost known for " + line)
size = 76 + sum(len(k) for k in kept) + 3 * 32 + 76 + len(games)
budget = 255 * size + 65536
pictures = budget - sum(sizes) - len(games) - (objects - sizes[1] - sizes[2]) - len(games) // 2
widths = [pictures // 3 - 8] * 2 + [pictures - 2 * (pictures // 3) - 8]
with open(out, "wb") as f:
    f.write(pod_head(7) + b"".join(kept))
    for w in widths:
        f.write(b"cBMP" + le32(20 + w, w, 1, 8, 0, 0, 0))
    f.write(file_chunk("games.pod", games))
PY
    ;;
  *) fail "no part $part" ;;
esac || fail "crafted_pod.sh $part"
if [ "$part" = export ]; then
  player export ends.kn -export "game.bin -i 1"
  said="no player runtimes in data.pod"
elif [ "$part" = install ]; then
  printf 'kirna cartridge // www.kirna.example\nversion 35\n__lua__\ninstall_games()\n' >"$work/install.kn" || exit 1
  player install -x install.kn
  echo "install: peak $kb kB, $(wc -c <"$work/install/data.pod") bytes of data.pod; a cart with the real one: $real_kb kB"
  [ "$status" = 0 ] || fail "status $status, not 0: $(tail -3 "$work/install.out")"
  diff -u <(printf '%s\n' "RUNNING: install.kn" "installing games to /games/" bumble rockfall "star hop" \
    "number cruncher" "maze run" gardenia "tiny tanks") "$work/install.out" || fail "not every game was installed"
  [ "$kb" -le $((real_kb + 131072)) ] || fail "peak $kb kB, more than $real_kb kB + 128 MiB"
  exit 0
else
  player "$part" -x ends.kn
  said="couldn't load $work/$part/data.pod"
fi
echo "$part: peak $kb kB, $(wc -c <"$work/$part/data.pod") bytes of data.pod; a cart with the real one: $real_kb kB"
[ "$status" = 1 ] && grep -qxF "$said" "$work/$part.out" ||
  fail "status $status, not 1 with \"$said\": $(tail -3 "$work/$part.out")"
[ "$kb" -le $((real_kb + 131072)) ] || fail "peak $kb kB, more than $real_kb kB + 128 MiB"
exit 0
