#!/usr/bin/env bash
# cross_sysroot.sh ARCH DIR: makes DIR/root, the libraries a player for the
# Debian architecture ARCH (armhf or arm64) builds against and runs with.
#
# An ARM player takes into its executable every library its platform does not
# name, so the root holds two kinds of thing:
# - what the player links as Debian ships it: SDL2 as a shared library (with
#   its headers, link name and pkg-config file) and the static archives of
#   lz4, giflib and zlib;
# - what Debian ships no archive for, built here for ARCH from Debian's own
#   source packages of the same release: LodePNG and libzip (only deflate,
#   which the exporter writes; no encryption, bzip2 or xz), installed where
#   their -dev packages would put them, and for armhf an SDL2 that
#   player_static links: a static archive in /opt/sdl2-static whose video and
#   audio back ends (X11, Wayland, KMS/DRM, ALSA, PulseAudio) are opened at
#   run time, so the executable names none of them and still uses whichever
#   the board has. Its build reads only the headers of those back ends.
# SDL2's own run-time libraries (with everything they depend on) are there
# too: player_dyn and player_64 run here under qemu-user with them, and
# player_static's SDL2 opens them at run time.
#
# The packages come from Debian through apt-get with a package state of its
# own under DIR/apt (an empty list of installed packages, this one
# architecture, and a source list of its own: the machine's binary sources,
# each with its source packages too), and are unpacked with dpkg -x; source
# packages are unpacked with dpkg-source. The machine's own packages, apt
# sources and dpkg architectures are never touched. The C and C++ libraries
# stay the cross compiler's own (/usr/arm-linux-gnueabihf,
# /usr/aarch64-linux-gnu), so the packages that hold them are left out.
#
# Run-time libraries also get a link name (libfoo.so) where their package
# has none.
#
# A finished root is marked by DIR/root/.complete holding the package lists
# and the hash of the files that say how the root is made (this script and the
# toolchain files); a second run with the same marker does nothing, without
# the network. Each source build is kept in DIR/built/NAME with the key it was
# made with (the source package's version, its recipe, the compiler and the
# versions of every package in the root): a new root rebuilds only those whose
# key changed. KIRNA_JOBS sets the source builds' parallel jobs.
set -euo pipefail

if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  echo "usage: tools/cross_sysroot.sh armhf|arm64 DIR" >&2
  echo "  makes DIR/root, the libraries an ARM player for that architecture builds against" >&2
  exit 2
fi
arch="$1" dir="$2"
case "$arch" in
  armhf) triplet=arm-linux-gnueabihf ;;
  arm64) triplet=aarch64-linux-gnu ;;
  *)
    echo "cross_sysroot.sh: no such architecture '$arch' (armhf or arm64)" >&2
    exit 2
    ;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${KIRNA_JOBS:-$(nproc)}"
# The compiler and linker flags the builds pass through a shell hold these
# paths unquoted (SDL2's build among them).
case "$here:$dir" in
  *[[:space:]]*)
    echo "cross_sysroot.sh: the ARM builds cannot work below a path that holds a blank: $here, $dir" >&2
    exit 1
    ;;
esac

# Run-time libraries, taken with everything they depend on; SDL2 opens
# libudev itself to find game controllers and cannot start without it.
runtime=(libsdl2-2.0-0 libudev1)
# Headers, link names, archives and pkg-config files, taken alone.
devel=(libsdl2-dev liblz4-dev libgif-dev zlib1g-dev)
# Source packages built here, in this order (libzip needs zlib's headers).
sources=(lodepng libzip)
if [ "$arch" = armhf ]; then
  # The headers of SDL2's back ends for the SDL2 that player_static links.
  devel+=(x11proto-dev libx11-dev libxext-dev libxcursor-dev libxi-dev libxfixes-dev libxrandr-dev
    libxrender-dev libxss-dev libxkbcommon-dev libwayland-dev libffi-dev libdecor-0-dev libegl-dev libgl-dev libglx-dev
    libgles-dev libdrm-dev libgbm-dev libasound2-dev libpulse-dev libudev-dev)
  sources+=(libsdl2)
fi
# What the cross compiler brings itself.
skip=' libc6 libgcc-s1 libstdc++6 gcc-12-base '
# The files that say how the root is made.
recipe=("$here/tools/cross_sysroot.sh" "$here/cmake/cross.cmake" "$here/cmake/toolchain-$arch.cmake")

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
root="$dir/root"
want="$arch ${runtime[*]} ${devel[*]} ${sources[*]} $(cat "${recipe[@]}" | sha256sum | cut -c1-16)"
if [ -f "$root/.complete" ] && [ "$(cat "$root/.complete")" = "$want" ]; then
  exit 0
fi

state="$dir/apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs" "$state/src" "$state/sources.list.d"
: >"$state/status"
# The machine's sources, each binary one with its source packages as well.
: >"$state/sources.list"
rm -f "$state/sources.list.d/"*
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  awk '$1 == "deb" { print; $1 = "deb-src"; print }' "$f" >>"$state/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk '/^Types:/ && / deb( |$)/ && !/deb-src/ { $0 = $0 " deb-src" } { print }' "$f" >"$state/sources.list.d/$(basename "$f")"
done
apt_opts=(-q -o "Dir::State=$state" -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
  -o "Dir::Cache=$state/cache" -o "Dir::Etc::SourceList=$state/sources.list"
  -o "Dir::Etc::SourceParts=$state/sources.list.d" -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
  -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
# run LOG COMMAND...: runs the command with its output in LOG, shown only if
# it fails.
run() {
  local log="$1"
  shift
  "$@" >"$log" 2>&1 || {
    tail -n 60 "$log" >&2
    echo "cross_sysroot: failed: $* (log: $log)" >&2
    exit 1
  }
}

echo "cross_sysroot: fetching the $arch package lists"
run "$state/update.log" apt-get "${apt_opts[@]}" update
# With an empty list of installed packages, apt names the whole closure.
mapfile -t closure < <(apt-get "${apt_opts[@]}" install -s --no-install-recommends "${runtime[@]}" |
  awk '$1 == "Inst" { print $2 }')
packages=()
for p in "${closure[@]}" "${devel[@]}"; do
  case "$skip" in *" $p "*) continue ;; esac
  packages+=("$p")
done
echo "cross_sysroot: downloading ${#packages[@]} $arch packages"
rm -f "$state/debs/"*.deb
(cd "$state/debs" && run "$state/download.log" apt-get "${apt_opts[@]}" download "${packages[@]}")

rm -rf "$root"
mkdir -p "$root"
for p in "${packages[@]}"; do
  deb=("$state/debs/${p}_"*"_${arch}.deb")
  [ -f "${deb[0]}" ] || deb=("$state/debs/${p}_"*"_all.deb")
  dpkg -x "${deb[0]}" "$root"
done
# Debian's SDL2 archive links its back ends; player_static links the one
# built below.
rm -f "$root/usr/lib/$triplet/libSDL2.a"
for lib in "$root"/lib/*/ "$root"/usr/lib/*/; do
  for so in "$lib"lib*.so.[0-9]*; do
    case "$so" in *.so.*.*) continue ;; esac
    [ -e "${so%.so.*}.so" ] || [ ! -e "$so" ] || ln -s "$(basename "$so")" "${so%.so.*}.so"
  done
done

# The source builds: each configured and compiled with the players' own
# toolchain file against the root as it stands, installed into
# DIR/built/NAME/stage and copied into the root. Each is one chain of
# commands, since it runs where a failure does not stop the shell.
build_lodepng() { # SRC BUILD STAGE
  # Debian builds the one file into a shared library; here it is an archive.
  "$triplet-g++" -O2 -c "$1/lodepng.cpp" -o "$2/lodepng.o" &&
    "$triplet-ar" rcs "$2/liblodepng.a" "$2/lodepng.o" &&
    install -Dm644 "$1/lodepng.h" "$3/usr/include/lodepng.h" &&
    install -Dm644 "$2/liblodepng.a" "$3/usr/lib/$triplet/liblodepng.a"
}
build_libzip() { # SRC BUILD STAGE
  cross_cmake "$1" "$2" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$triplet" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF &&
    cmake --build "$2" -- -j"$jobs" && DESTDIR="$3" cmake --install "$2"
}
build_libsdl2() { # SRC BUILD STAGE
  # The back ends stay in; each is opened at run time (the *_SHARED options).
  # What the player does without (D-Bus and input methods, the sound servers
  # other than PulseAudio, resampling through libsamplerate, Vulkan) is
  # left out.
  cross_cmake "$1" "$2" -DCMAKE_INSTALL_PREFIX=/opt/sdl2-static \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON -DSDL2_DISABLE_UNINSTALL=ON \
    -DSDL_RPATH=OFF -DSDL_CCACHE=OFF \
    -DSDL_X11=ON -DSDL_X11_SHARED=ON -DSDL_WAYLAND=ON -DSDL_WAYLAND_SHARED=ON -DSDL_WAYLAND_LIBDECOR_SHARED=ON \
    -DSDL_KMSDRM=ON -DSDL_KMSDRM_SHARED=ON -DSDL_ALSA=ON -DSDL_ALSA_SHARED=ON \
    -DSDL_PULSEAUDIO=ON -DSDL_PULSEAUDIO_SHARED=ON \
    -DSDL_DBUS=OFF -DSDL_IBUS=OFF -DSDL_JACK=OFF -DSDL_ESD=OFF -DSDL_PIPEWIRE=OFF -DSDL_ARTS=OFF -DSDL_NAS=OFF \
    -DSDL_SNDIO=OFF -DSDL_FUSIONSOUND=OFF -DSDL_LIBSAMPLERATE=OFF -DSDL_DIRECTFB=OFF -DSDL_VULKAN=OFF &&
    cmake --build "$2" -- -j"$jobs" && DESTDIR="$3" cmake --install "$2"
}
# The configure checks that link a test program against a library by name
# (-lasound) find it in the root's library folders.
cross_cmake() { # SRC BUILD CMAKE_OPTION...
  local src="$1" build="$2"
  shift 2
  KIRNA_CROSS_ROOT_UNFINISHED=1 LDFLAGS="-L$root/usr/lib/$triplet -L$root/lib/$triplet" \
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_POLICY_DEFAULT_CMP0056=NEW \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch.cmake" -DKIRNA_CROSS_ROOT="$root" "$@"
}

echo "cross_sysroot: fetching the source packages: ${sources[*]}"
(cd "$state/src" && run "$state/source.log" apt-get "${apt_opts[@]}" source --download-only "${sources[@]}")
manifest="$(cd "$state/debs" && ls)"
compiler="$("$triplet-g++" --version | head -1)"
for name in "${sources[@]}"; do
  dsc=("$state/src/${name}_"*.dsc)
  [ ${#dsc[@]} -eq 1 ] || {
    echo "cross_sysroot: expected one source package for $name, found: ${dsc[*]}" >&2
    exit 1
  }
  built="$dir/built/$name"
  key="$(basename "${dsc[0]}") $compiler
$({ declare -f "build_$name" cross_cmake && cat "${recipe[@]:1}"; } | sha256sum | cut -c1-16)
$manifest"
  if [ ! -f "$built/key" ] || [ "$(cat "$built/key")" != "$key" ]; then
    echo "cross_sysroot: building $name for $arch from $(basename "${dsc[0]}")"
    rm -rf "$built"
    mkdir -p "$built/build" "$built/stage"
    run "$built/unpack.log" dpkg-source -x "${dsc[0]}" "$built/src"
    (run "$built/build.log" "build_$name" "$built/src" "$built/build" "$built/stage")
    echo "$key" >"$built/key"
  fi
  cp -a "$built/stage/." "$root/"
done

echo "$want" >"$root/.complete"
echo "cross_sysroot: $root"
