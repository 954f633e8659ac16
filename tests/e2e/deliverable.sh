#!/usr/bin/env bash
# deliverable.sh BUILD_DIR: checks the player a cross build made for its
# platform, named by the folder (player_dyn, player_static, player_64): the
# ELF class and processor, SDL2 as a shared library (player_dyn, player_64)
# or linked in with no shared SDL2 left (player_static), the shared
# libraries it needs on the board being only those its platform names, and
# data.pod beside the executable.
set -u
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: deliverable.sh BUILD_DIR" >&2
  exit 2
fi
dir="$1"
kirna="$dir/kirna"
# The C library's parts a player may need, by platform; the loader's name
# follows the processor.
libc32="libm.so.6 libc.so.6 ld-linux-armhf.so.3"
case "$(basename "$dir")" in
  player_dyn) class=ELF32 machine=ARM sdl2=shared board="libSDL2-2.0.so.0 $libc32" ;;
  player_static) class=ELF32 machine=ARM sdl2=linked board="libdl.so.2 libpthread.so.0 librt.so.1 $libc32" ;;
  player_64)
    class=ELF64 machine=AArch64 sdl2=shared
    board="libSDL2-2.0.so.0 libpthread.so.0 libm.so.6 libc.so.6 ld-linux-aarch64.so.1"
    ;;
  *)
    echo "no expectations for $(basename "$dir")"
    exit 1
    ;;
esac
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
header="$(readelf -h "$kirna")" || exit 1
grep -Eq "^ *Class: *$class$" <<<"$header" || fail "not $class: $(grep Class: <<<"$header")"
grep -Eq "^ *Machine: *$machine$" <<<"$header" || fail "not $machine: $(grep Machine: <<<"$header")"
needed="$(readelf -d "$kirna" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
echo "needs: $(echo $needed)"
# The player's own entry into SDL2, defined in the executable or taken
# from a shared library.
symbols="$(readelf -Ws "$kirna")"
init="$(awk '$8 == "SDL_Init" || $8 ~ /^SDL_Init@/ { print $7; exit }' <<<"$symbols")"
if [ "$sdl2" = shared ]; then
  grep -q '^libSDL2-2\.0\.so\.0$' <<<"$needed" || fail "SDL2 is not a shared library dependency"
  [ "$init" = UND ] || fail "SDL_Init is not taken from the shared library (section: '$init')"
else
  grep -q 'SDL' <<<"$needed" && fail "a shared SDL2 is still needed"
  [ -n "$init" ] && [ "$init" != UND ] || fail "SDL_Init is not linked in (section: '$init')"
fi
# An SDL2 archive with the Raspberry Pi video driver brings the VideoCore
# host library along.
if [ "$sdl2" = linked ] && awk '$7 == "UND" && $8 ~ /^bcm_host_init(@|$)/ { found = 1 } END { exit !found }' <<<"$symbols"; then
  board="$board libbcm_host.so"
fi
unexpected=""
for lib in $needed; do
  case " $board " in *" $lib "*) ;; *) unexpected="$unexpected $lib" ;; esac
done
[ -z "$unexpected" ] || fail "needs libraries the board is not promised:$unexpected (only: $board)"
grep -q '^libc\.so\.6$' <<<"$needed" || fail "does not name the C library"
[ -s "$dir/data.pod" ] || fail "no data.pod beside the player"
exit "$failed"
