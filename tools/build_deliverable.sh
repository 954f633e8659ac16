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
if [ -z "$arch" ]; then
  # Configuring shows why this machine cannot build it.
  exec cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIRNA_TESTS=OFF -DKIRNA_BENCH=OFF \
    -DKIRNA_DELIVERABLE="$what" "$@"
fi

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
cmake "${fresh[@]}" -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIRNA_TESTS=OFF -DKIRNA_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch.cmake" -DKIRNA_DELIVERABLE="$what" \
  -DKIRNA_HOST_POD="$pod" "$@" >/dev/null
cp "$marker" "$out/root-marker"
cmake --build "$out" -- -j"$jobs"
