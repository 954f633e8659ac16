# Linux on 64-bit ARM with Debian's arm64 cross compiler
# (g++-aarch64-linux-gnu): player_64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KIRNA_CROSS_ARCH arm64)
set(KIRNA_CROSS_TRIPLET aarch64-linux-gnu)
set(KIRNA_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
