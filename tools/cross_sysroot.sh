#!/usr/bin/env bash
# cross_sysroot.sh ARCH DIR: makes DIR/root, the libraries a player for the
# Debian architecture ARCH (armhf or arm64) builds against and runs with:
# SDL2 and its run-time libraries, lz4, libzip, giflib and lodepng, with the
# headers, link names and pkg-config files of the ones the player links.
#
# The packages come from Debian through apt-get with a package state of its
# own under DIR/apt (an empty list of installed packages, this one
# architecture), and are unpacked with dpkg -x: the machine's own packages and
# its dpkg architectures are never touched. The C and C++ libraries stay the
# cross compiler's own (/usr/arm-linux-gnueabihf, /usr/aarch64-linux-gnu), so
# the packages that hold them are left out.
#
# Run-time libraries also get a link name (libfoo.so) where their package
# has none, so a player that links SDL2 into itself can name SDL2's own
# libraries as SDL2's pkg-config file does.
#
# A finished root is marked by DIR/root/.complete holding the package list;
# a second run with the same list does nothing.
set -euo pipefail

arch="${1:?usage: cross_sysroot.sh armhf|arm64 DIR}"
dir="${2:?usage: cross_sysroot.sh armhf|arm64 DIR}"
case "$arch" in armhf | arm64) ;; *)
  echo "cross_sysroot.sh: no such architecture '$arch' (armhf or arm64)" >&2
  exit 2
  ;;
esac

# Run-time libraries, taken with everything they depend on; SDL2 opens
# libudev itself to find game controllers and cannot start without it.
runtime=(libsdl2-2.0-0 libudev1 liblz4-1 libzip4 libgif7 liblodepng0)
# Headers, link names and pkg-config files, taken alone.
devel=(libsdl2-dev liblz4-dev libzip-dev libgif-dev liblodepng-dev)
# What the cross compiler brings itself.
skip=' libc6 libgcc-s1 libstdc++6 gcc-12-base '

mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
root="$dir/root"
want="$arch ${runtime[*]} ${devel[*]}"
if [ -f "$root/.complete" ] && [ "$(cat "$root/.complete")" = "$want" ]; then
  exit 0
fi

state="$dir/apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
: >"$state/status"
apt_opts=(-q -o "Dir::State=$state" -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
  -o "Dir::Cache=$state/cache" -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
  -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")

echo "cross_sysroot: fetching the $arch package lists"
apt-get "${apt_opts[@]}" update >"$state/update.log" 2>&1 || {
  cat "$state/update.log" >&2
  exit 1
}
# With an empty list of installed packages, apt names the whole closure.
mapfile -t closure < <(apt-get "${apt_opts[@]}" install -s --no-install-recommends "${runtime[@]}" |
  awk '$1 == "Inst" { print $2 }')
packages=()
for p in "${closure[@]}" "${devel[@]}"; do
  case "$skip" in *" $p "*) continue ;; esac
  packages+=("$p")
done
echo "cross_sysroot: downloading ${#packages[@]} $arch packages"
(cd "$state/debs" && apt-get "${apt_opts[@]}" download "${packages[@]}" >"$state/download.log" 2>&1) || {
  cat "$state/download.log" >&2
  exit 1
}

rm -rf "$root"
mkdir -p "$root"
for p in "${packages[@]}"; do
  deb=("$state/debs/${p}_"*"_${arch}.deb")
  [ -f "${deb[0]}" ] || deb=("$state/debs/${p}_"*"_all.deb")
  dpkg -x "${deb[0]}" "$root"
done
for lib in "$root"/lib/*/ "$root"/usr/lib/*/; do
  for so in "$lib"lib*.so.[0-9]*; do
    case "$so" in *.so.*.*) continue ;; esac
    [ -e "${so%.so.*}.so" ] || [ ! -e "$so" ] || ln -s "$(basename "$so")" "${so%.so.*}.so"
  done
done
echo "$want" >"$root/.complete"
echo "cross_sysroot: $root"
