#!/usr/bin/env bash
# build_deliverable.sh DELIVERABLE [CMAKE_OPTION...]: builds one platform's
# player, optimised, into build/DELIVERABLE (the executable kirna with
# data.pod beside it); options are handed to CMake's configure step.
#   player_dyn     32-bit ARM Linux (Raspberry Pi), SDL2 shared
#   player_static  32-bit ARM Linux, SDL2 linked into the executable
#   player_64      64-bit ARM Linux, SDL2 shared
#   player_mac     macOS application bundle (stops here: not buildable on Linux)
# The ARM players use Debian's cross compilers and the libraries that
# tools/cross_sysroot.sh makes in build/cross/ARCH; each such build also
# holds kirna-emu, which runs the player here under qemu-user.
#
# The build runs the pod builder, so it first builds kirna-pod for this
# machine into build/host, unless KIRNA_HOST_POD names one already built.
# KIRNA_JOBS sets the build's parallel jobs (default: all cores).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  cat >&2 <<'USAGE'
usage: tools/build_deliverable.sh DELIVERABLE [CMAKE_OPTION...]
  builds one platform's player, optimised, into build/DELIVERABLE:
  player_dyn     32-bit ARM Linux (Raspberry Pi), SDL2 shared
  player_static  32-bit ARM Linux, SDL2 linked into the executable
  player_64      64-bit ARM Linux, SDL2 shared
  player_mac     macOS application bundle (not buildable on Linux)
USAGE
  exit 2
}
what="${1:-}"
case "$what" in
  player_dyn | player_static) arch=armhf ;;
  player_64) arch=arm64 ;;
  player_mac) arch= ;;
  "" | -h | --help) usage ;;
  *)
    echo "build_deliverable.sh: unknown deliverable '$what'" >&2
    usage
    ;;
esac
shift
jobs="${KIRNA_JOBS:-$(nproc)}"

out="$here/build/$what"
# configure CMAKE_ARGUMENT...: a configure that refuses the build, or is
# stopped, leaves nothing: the folder it was to build in goes again, and
# build/ with it when build/ was not there either. A folder that was there
# before stays, whatever is in it (a link too, and what it points at).
configure() {
  local made= status=0
  if [ ! -e "$here/build" ] && [ ! -L "$here/build" ]; then
    made="$here/build"
  elif [ ! -e "$out" ] && [ ! -L "$out" ]; then
    made="$out"
  fi
  trap '[ -z "$made" ] || rm -rf -- "$made"; exit 130' INT
  trap '[ -z "$made" ] || rm -rf -- "$made"; exit 143' TERM
  cmake "$@" || status=$?
  trap - INT TERM
  if [ "$status" -ne 0 ]; then
    [ -z "$made" ] || rm -rf -- "$made"
    exit "$status"
  fi
}

if [ -z "$arch" ]; then
  # Configuring shows why this machine cannot build it.
  configure -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIRNA_TESTS=OFF -DKIRNA_BENCH=OFF \
    -DKIRNA_DELIVERABLE="$what" "$@"
  exit 0
fi

# The ARM builds take no blank in their paths (tools/cross_sysroot.sh says
# why): refused here, before anything is built.
case "$here" in
  *[[:space:]]*)
    echo "build_deliverable.sh: the ARM builds cannot work below a path that holds a blank: $here" >&2
    exit 1
    ;;
esac

pod="${KIRNA_HOST_POD:-}"
if [ -z "$pod" ]; then
  cmake -S "$here" -B "$here/build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIRNA_TESTS=OFF \
    -DKIRNA_BENCH=OFF >/dev/null
  cmake --build "$here/build/host" --target kirna-pod -- -j"$jobs"
  pod="$here/build/host/tools/kirna-pod"
fi

"$here/tools/cross_sysroot.sh" "$arch" "$here/build/cross/$arch"
# CMake keeps what it found (pkg-config's answers, library paths) in its
# cache; a build configured against another root (its marker kept in
# $out/root-marker) is configured afresh.
marker="$here/build/cross/$arch/root/.complete"
fresh=()
if [ -f "$out/CMakeCache.txt" ] && ! cmp -s "$marker" "$out/root-marker"; then
  fresh=(--fresh)
fi
configure "${fresh[@]}" -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIRNA_TESTS=OFF \
  -DKIRNA_BENCH=OFF -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch.cmake" -DKIRNA_DELIVERABLE="$what" \
  -DKIRNA_HOST_POD="$pod" "$@" >/dev/null
cp "$marker" "$out/root-marker"
cmake --build "$out" -- -j"$jobs"
