# System libraries from Debian (SDL2: cmake/deliverables.cmake); for the ARM
# players LodePNG and libzip are built from Debian's source packages
# (tools/cross_sysroot.sh). Each is one target: kirna_lz4, kirna_zip,
# kirna_lodepng, kirna_gif.
#
# The native build links Debian's shared libraries. The ARM players carry
# them inside the executable (KIRNA_LINK_ARCHIVES, set by the deliverable):
# each library as its static archive, found by file name so that no shared
# copy is taken instead, with the archives its pkg-config file names for a
# static link; the C library's own parts stay shared.
find_package(Threads REQUIRED)

# kirna_archives(TARGET NAME...): TARGET links the archives libNAME.a.
function(kirna_archives target)
  set(archives)
  foreach(lib IN LISTS ARGN)
    if(lib MATCHES "^(m|dl|pthread|rt|c)$")
      continue()
    endif()
    find_library(KIRNA_ARCHIVE_${lib} lib${lib}.a)
    if(NOT KIRNA_ARCHIVE_${lib})
      message(FATAL_ERROR "no static archive lib${lib}.a for ${target}")
    endif()
    list(APPEND archives ${KIRNA_ARCHIVE_${lib}})
  endforeach()
  target_link_libraries(${target} INTERFACE ${archives})
endfunction()

add_library(kirna_lz4 INTERFACE)
add_library(kirna_zip INTERFACE)
add_library(kirna_lodepng INTERFACE)
add_library(kirna_gif INTERFACE)
find_path(LODEPNG_INCLUDE lodepng.h REQUIRED)
find_path(GIF_INCLUDE gif_lib.h REQUIRED)
target_include_directories(kirna_lodepng INTERFACE ${LODEPNG_INCLUDE})
target_include_directories(kirna_gif INTERFACE ${GIF_INCLUDE})
if(KIRNA_LINK_ARCHIVES)
  pkg_check_modules(LZ4 REQUIRED liblz4)
  pkg_check_modules(LIBZIP REQUIRED libzip)
  target_include_directories(kirna_lz4 INTERFACE ${LZ4_STATIC_INCLUDE_DIRS})
  target_include_directories(kirna_zip INTERFACE ${LIBZIP_STATIC_INCLUDE_DIRS})
  kirna_archives(kirna_lz4 ${LZ4_STATIC_LIBRARIES})
  kirna_archives(kirna_zip ${LIBZIP_STATIC_LIBRARIES})
  kirna_archives(kirna_lodepng lodepng)
  kirna_archives(kirna_gif gif)
else()
  pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  target_link_libraries(kirna_lz4 INTERFACE PkgConfig::LZ4)
  target_link_libraries(kirna_zip INTERFACE PkgConfig::LIBZIP)
  find_library(LODEPNG_LIB lodepng REQUIRED)
  find_library(GIF_LIB gif REQUIRED)
  target_link_libraries(kirna_lodepng INTERFACE ${LODEPNG_LIB})
  target_link_libraries(kirna_gif INTERFACE ${GIF_LIB})
endif()
