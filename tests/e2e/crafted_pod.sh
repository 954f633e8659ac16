#!/usr/bin/env bash
# crafted_pod.sh KIND OUT [DATA_POD INDEX]: writes the crafted pod file OUT,
# byte by byte, without the engine's writer:
#   wrap    one bitmap chunk whose sides make the pixel block's size (row
#           bytes times height) wrap a signed 64-bit product to a few hundred
#           bytes: width 137846754, height 499, 2145421458 bits a pixel.
#   tall    256 KiB holding twelve packed bitmaps of 1 x 7,000,000 pixels
#           with empty blocks: their row tables alone are 56 MB each, each
#           picture fits 255 times the file's bytes, no two of them do.
#   nested  a copy of DATA_POD (a pod of plain file items, as the build
#           writes data.pod) whose item INDEX is a packed file item (empty
#           items fill the indexes up to it) holding a pod of a 1 x 1
#           picture and thirty one-row pictures of 32 MiB of zeros, packed:
#           4 MB of pod, which hold 1 GB of pictures, in 17 KB.
usage() {
  echo "usage: crafted_pod.sh wrap|tall OUT | crafted_pod.sh nested OUT DATA_POD INDEX" >&2
  exit 2
}
kind=${1-} out=${2-}
case "$kind" in
  wrap | tall) [ $# -eq 2 ] && [ -n "$out" ] || usage ;;
  nested) [ $# -eq 4 ] && [ -n "$out" ] && [ -r "$3" ] && [[ "$4" =~ ^[0-9]+$ ]] || usage ;;
  *) usage ;;
esac

# le32 N...: each N as four little-endian bytes.
le32() {
  local n
  for n; do
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((n & 255)) $((n >> 8 & 255)) $((n >> 16 & 255)) $((n >> 24 & 255)))"
  done
}
byte() { printf "$(printf '\\%03o' "$1")"; }
zeros() { head -c "$1" /dev/zero; }
# pod_head COUNT: the header chunk of a pod of COUNT items.
pod_head() {
  printf 'CPOD'
  le32 68 1
  zeros 32
  le32 "$1"
  zeros 28
}
# lz4_more N: the bytes that carry an LZ4 length on past the 15 its token holds.
lz4_more() {
  head -c $(($1 / 255)) /dev/zero | tr '\0' '\377'
  byte $(($1 % 255))
}

case "$kind" in
  wrap)
    {
      pod_head 1
      printf 'CBMP'
      le32 0 137846754 499 2145421458
      zeros 608 # user word, reserved word, pixels
    } >"$out"
    ;;
  tall)
    {
      pod_head 12
      for _ in $(seq 12); do
        printf 'cBMP'
        le32 $((20 + 7000000)) 1 7000000 8 0 0 0 # size, sides, user, reserved, block length
      done
      zeros $((262144 - 76 - 12 * 32))
    } >"$out"
    ;;
  nested)
    data_pod=$3 index=$4
    # A picture's packed block of P zero bytes: the first as a literal, the
    # next P - 6 as a match at offset 1, whose length runs on in R bytes of
    # 255 and one of E; the last 5 as literals, as LZ4 ends a block.
    P=33554432 PICTURES=30
    R=$(((P - 6 - 4 - 15) / 255)) E=$(((P - 6 - 4 - 15) % 255))
    block=$((4 + R + 1 + 6))
    block_head() { printf '\037\000\001\000'; }
    block_tail() {
      byte "$E"
      printf '\120'
      zeros 5
    }
    picture_head() {
      printf 'cBMP'
      le32 $((20 + P)) "$P" 1 8 0 0 "$block"
    }
    filler() {
      printf 'CBMP'
      le32 21 1 1 8 0 0
      zeros 1
    }
    # The pod of pictures, packed in turn: a sequence a picture, whose
    # literals run from the end of the last picture's block to the first
    # byte of 255 in this one's, whose match (offset 1) repeats that byte to
    # the end of the run; the last block's end as the closing literals.
    inner=$((76 + 29 + PICTURES * (32 + block)))
    packed=$(mktemp "$out.XXXXXX") || exit 1
    trap 'rm -f "$packed"' EXIT
    {
      for i in $(seq 0 $((PICTURES - 1))); do
        if [ "$i" = 0 ]; then literals=$((76 + 29 + 32 + 4 + 1)); else literals=$((7 + 32 + 4 + 1)); fi
        byte 255
        lz4_more $((literals - 15))
        if [ "$i" = 0 ]; then
          pod_head $((PICTURES + 1))
          filler
        else
          block_tail
        fi
        picture_head
        block_head
        byte 255
        printf '\001\000'
        lz4_more $((R - 1 - 4 - 15))
      done
      printf '\160'
      block_tail
    } >"$packed"
    packed_bytes=$(wc -c <"$packed")
    # The items of DATA_POD: plain file chunks after its 76-byte header.
    at() { od -An -tu1 -j "$1" -N 4 "$data_pod" | awk '{ print $1 + 256 * ($2 + 256 * ($3 + 256 * $4)) }'; }
    items=$(at 44)
    offsets=() sizes=() offset=76
    for _ in $(seq "$items"); do
      [ "$(tail -c +$((offset + 1)) "$data_pod" | head -c 4)" = CFIL ] || {
        echo "crafted_pod.sh: $data_pod is not a pod of plain file items" >&2
        exit 1
      }
      n=$(at $((offset + 8)))
      offsets+=("$offset") sizes+=($((76 + n)))
      offset=$((offset + 76 + n))
    done
    count=$((index < items ? items : index + 1))
    {
      pod_head "$count"
      for i in $(seq 0 $((count - 1))); do
        if [ "$i" = "$index" ]; then
          printf 'cFIL'
          le32 0 "$inner"
          printf 'crafted.pod'
          zeros $((64 - 11))
          le32 "$packed_bytes"
          cat "$packed"
        elif [ "$i" -lt "$items" ]; then
          tail -c +$((offsets[i] + 1)) "$data_pod" | head -c "${sizes[i]}"
        else
          printf 'CFIL'
          le32 0 0
          zeros 64
        fi
      done
    } >"$out"
    ;;
esac
