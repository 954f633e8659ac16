# Linux on 32-bit ARM (Raspberry Pi) with Debian's armhf cross compiler
# (g++-arm-linux-gnueabihf): player_dyn and player_static.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KIRNA_CROSS_ARCH armhf)
set(KIRNA_CROSS_TRIPLET arm-linux-gnueabihf)
set(KIRNA_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
# 64-bit file offsets and inode numbers: without them stat and readdir fail
# on large files and on file systems with large inode numbers.
string(APPEND CMAKE_C_FLAGS_INIT " -D_FILE_OFFSET_BITS=64")
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_FILE_OFFSET_BITS=64")
