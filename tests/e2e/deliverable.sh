#!/usr/bin/env bash
# deliverable.sh BUILD_DIR: checks the player a cross build made for its
# platform, named by the folder (player_dyn, player_static, player_64): the
# ELF class and processor, SDL2 as a shared library (player_dyn, player_64)
# or linked in with no shared SDL2 left (player_static), and data.pod
# beside the executable.
set -u
dir="$1"
kirna="$dir/kirna"
case "$(basename "$dir")" in
  player_dyn) class=ELF32 machine=ARM sdl2=shared ;;
  player_static) class=ELF32 machine=ARM sdl2=linked ;;
  player_64) class=ELF64 machine=AArch64 sdl2=shared ;;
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
init="$(readelf -Ws "$kirna" | awk '$8 == "SDL_Init" || $8 ~ /^SDL_Init@/ { print $7; exit }')"
if [ "$sdl2" = shared ]; then
  grep -q '^libSDL2-2\.0\.so\.0$' <<<"$needed" || fail "SDL2 is not a shared library dependency"
  [ "$init" = UND ] || fail "SDL_Init is not taken from the shared library (section: '$init')"
else
  grep -q 'SDL' <<<"$needed" && fail "a shared SDL2 is still needed"
  [ -n "$init" ] && [ "$init" != UND ] || fail "SDL_Init is not linked in (section: '$init')"
fi
[ -s "$dir/data.pod" ] || fail "no data.pod beside the player"
exit "$failed"
