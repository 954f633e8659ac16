#!/usr/bin/env bash
# cart_files.sh KIRNA CARTS WORK: cart files across runs of the player in
# exec mode, each part in a home folder of its own under WORK:
#   sandbox   cstore() without a file name; the next run of the same cart
#             reads what the last one stored
#   cartdata  cart data persists between runs, in its file format exactly
#   saver     save() in every format writes files that run again, a PNG cart
#             started by its name with and without ".png"
#   full      save() onto a full and onto a read-only disk says "save failed"
#             and leaves the old file as it was (needs a private mount; the
#             part is skipped with status 77 where none can be made)
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: cart_files.sh KIRNA CARTS WORK" >&2
  exit 2
fi
kirna="$1" carts="$2" work="$3"
fail=0
rm -rf -- "$work" && mkdir -p "$work" || exit 1

player() {  # player HOME NAME [OPTION...]: the player in exec mode from the carts folder
  local home="$1"
  shift
  (cd "$carts" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$kirna" -home "$home" -x "$@")
}
expect() {  # expect WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf '%s: expected\n%s\ngot\n%s\n' "$1" "$2" "$3"
    fail=1
  fi
}

# sandbox
for n in 0 1 2; do
  expect "sandbox run $n" "$(printf 'RUNNING: sandbox.kn\nruns before: %d, hash digits: 40\nstored: 1' "$n")" \
    "$(player "$work/sandbox" sandbox.kn)"
done

# cartdata
for n in 0 1.5 3; do
  expect "cartdata run" "$(printf 'RUNNING: cartdata.kn\nword 0: %s' "$n")" "$(player "$work/cdata" cartdata.kn)"
done
want="$(printf '00048000000000000000000000000000000000000000000000000000ffff0000\n'
  for i in 1 2 3 4 5 6; do printf '0000000000000000000000000000000000000000000000000000000000000000\n'; done
  printf '0000000000000000000000000000000000000000000000000000000012345678\n')"
expect "cart-data file" "$want" "$(cat "$work/cdata/cdata/e2e_count.knd.txt")"
expect "cart-data file size" 520 "$(wc -c < "$work/cdata/cdata/e2e_count.knd.txt" | tr -d ' ')"

# saver
# Every console line of the running cart reaches standard output: the blank
# label's warning, the reports and the overwrite question.
expect "saving" "$(printf 'RUNNING: saver.kn\nwarning: label is blank\nrun cart and ctrl-7 to capture\nsaved copy.kn.png\nsaved copy.kn.rom\nsaved copy.kn\nfile already exists\noverwrite? [y/n]\nsaved copy.kn')" \
  "$(player "$work/saver" saver.kn -p save)"
saved="$work/saver/carts"
for f in copy.kn.png copy.kn.rom copy.kn; do
  expect "running $f" "$(printf 'RUNNING: %s\nrunning a saved copy' "$saved/$f")" "$(player "$work/run" "$saved/$f")"
done
mkdir -p "$work/png" && cp "$saved/copy.kn.png" "$work/png/game.kn.png"
for name in game.kn.png game.kn game; do
  expect "PNG cart as $name" "$(printf 'RUNNING: %s\nrunning a saved copy' "$work/png/$name")" \
    "$(player "$work/run" "$work/png/$name")"
done
# The header of an 8-bit RGBA picture of 160 x 205: width, height, depth 8, colour type 6.
expect "a PNG cart is an RGBA picture" "000000a0000000cd0806" \
  "$(od -An -tx1 -j16 -N10 "$saved/copy.kn.png" | tr -d ' \n')"

# full and read-only
if unshare -m true 2>/dev/null; then
  unshare -m bash -c '
    work="$1" kirna="$2" carts="$3"
    # A tmpfs is made 1777 unless told: every user may write in such a
    # folder, which the player does not take.
    home="$work/full" && mkdir -p "$home/carts" && mount -t tmpfs -o size=64k,mode=755 tmpfs "$home/carts" || exit 77
    cp "$carts/sandbox.kn" "$home/carts/full.kn"
    cp "$home/carts/full.kn" "$work/old.kn"
    head -c 1000000 /dev/zero > "$home/carts/filler" 2>/dev/null
    run() { (cd "$carts" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$kirna" -home "$home" -x overwrite.kn); }
    want="$(printf "RUNNING: overwrite.kn\nfile already exists\noverwrite? [y/n]\nsave failed\ndone")"
    out="$(run)"
    [ "$out" = "$want" ] || { printf "full disk:\n%s\n" "$out"; exit 1; }
    cmp "$work/old.kn" "$home/carts/full.kn" || exit 1
    [ -z "$(ls "$home/carts" | grep -v -e "^full.kn$" -e "^filler$")" ] || { ls "$home/carts"; exit 1; }
    rm "$home/carts/filler" && mount -o remount,ro "$home/carts" || exit 77
    out="$(run)"
    [ "$out" = "$want" ] || { printf "read-only disk:\n%s\n" "$out"; exit 1; }
    cmp "$work/old.kn" "$home/carts/full.kn" || exit 1
  ' full "$work" "$kirna" "$carts"
  status=$?
  [ "$status" -eq 77 ] && [ "$fail" -eq 0 ] && exit 77
  [ "$status" -ne 0 ] && fail=1
else
  [ "$fail" -eq 0 ] && exit 77
fi
exit "$fail"
