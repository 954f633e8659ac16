# What the ARM toolchain files share. The including file sets
# KIRNA_CROSS_ARCH (the Debian architecture), KIRNA_CROSS_TRIPLET (the GNU
# triplet of Debian's cross compiler) and KIRNA_CROSS_QEMU (the qemu-user
# program for the processor).
#
# The compiler's own C and C++ libraries live in /usr/TRIPLET; every other
# library (SDL2 and what it needs, lz4, libzip, zlib, giflib, lodepng) comes
# from the root that tools/cross_sysroot.sh makes, by default
# build/cross/ARCH/root; KIRNA_CROSS_ROOT (a cache entry or an environment
# variable) names another.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KIRNA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KIRNA_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KIRNA_CROSS_TRIPLET})

if(NOT KIRNA_CROSS_ROOT)
  if(DEFINED ENV{KIRNA_CROSS_ROOT})
    set(KIRNA_CROSS_ROOT $ENV{KIRNA_CROSS_ROOT})
  else()
    get_filename_component(KIRNA_CROSS_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/cross/${KIRNA_CROSS_ARCH}/root ABSOLUTE)
  endif()
endif()
# tools/cross_sysroot.sh builds some of the root's libraries with this same
# file before the root is complete, and says so in the environment.
if(NOT EXISTS ${KIRNA_CROSS_ROOT}/.complete AND NOT DEFINED ENV{KIRNA_CROSS_ROOT_UNFINISHED})
  message(FATAL_ERROR "no ${KIRNA_CROSS_ARCH} libraries at ${KIRNA_CROSS_ROOT}: make them with "
    "tools/cross_sysroot.sh ${KIRNA_CROSS_ARCH} ${KIRNA_CROSS_ROOT}/..")
endif()
# The compiler checks CMake makes run in projects of their own, which see
# only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIRNA_CROSS_ROOT)

set(CMAKE_FIND_ROOT_PATH ${KIRNA_CROSS_ROOT} /usr/${KIRNA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the root's files alone and prefixes their paths with it.
set(ENV{PKG_CONFIG_LIBDIR} ${KIRNA_CROSS_ROOT}/usr/lib/${KIRNA_CROSS_TRIPLET}/pkgconfig:${KIRNA_CROSS_ROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${KIRNA_CROSS_ROOT})
unset(ENV{PKG_CONFIG_PATH})

# The SDL2 archive that player_static links, when the root holds one.
set(KIRNA_CROSS_SDL2_STATIC ${KIRNA_CROSS_ROOT}/opt/sdl2-static)

# Headers that differ per architecture (SDL2's configuration) sit in the
# root's multiarch include folder. The linker follows shared libraries'
# own dependencies through the root's library folders.
set(kirna_cross_libs
  ${KIRNA_CROSS_ROOT}/lib/${KIRNA_CROSS_TRIPLET}
  ${KIRNA_CROSS_ROOT}/usr/lib/${KIRNA_CROSS_TRIPLET}
  ${KIRNA_CROSS_ROOT}/usr/lib/${KIRNA_CROSS_TRIPLET}/pulseaudio)
string(REPLACE ";" ":" kirna_cross_path "${kirna_cross_libs}")
set(CMAKE_C_FLAGS_INIT "-isystem ${KIRNA_CROSS_ROOT}/usr/include/${KIRNA_CROSS_TRIPLET}")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${KIRNA_CROSS_ROOT}/usr/include/${KIRNA_CROSS_TRIPLET}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${kirna_cross_path}")

# The player runs here under qemu-user: the compiler's C libraries as the
# root of absolute paths, the unpacked ones on the library path.
find_program(KIRNA_CROSS_QEMU_PROGRAM ${KIRNA_CROSS_QEMU})
if(KIRNA_CROSS_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIRNA_CROSS_QEMU_PROGRAM} -L /usr/${KIRNA_CROSS_TRIPLET}
    -E LD_LIBRARY_PATH=${kirna_cross_path})
endif()
