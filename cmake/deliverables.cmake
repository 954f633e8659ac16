# The player is one program built for several platforms. KIRNA_DELIVERABLE
# picks the platform's link set:
#   native         this machine, SDL2 as a shared library (the default)
#   player_dyn     Linux on 32-bit ARM (Raspberry Pi), SDL2 as a shared library
#   player_static  Linux on 32-bit ARM, SDL2 linked into the executable, with
#                  the libraries SDL2's own pkg-config file names for a static
#                  link and libdl, libpthread, librt
#   player_64      Linux on 64-bit ARM, SDL2 as a shared library
#   player_mac     macOS on x86-64, an application bundle with SDL2 as a
#                  framework beside the executable, with Cocoa and OpenGL
# The ARM builds use Debian's cross compilers through the toolchain files
# cmake/toolchain-armhf.cmake and cmake/toolchain-arm64.cmake
# (tools/build_deliverable.sh makes each with one command). A board needs
# nothing for them beyond what the platform names: every other library (lz4,
# giflib, LodePNG, libzip, zlib, the C++ and GCC run-times) is linked into the
# executable (cmake/deps.cmake), and player_static links an SDL2 archive that
# opens its video and audio back ends at run time (tools/cross_sysroot.sh
# builds it into the root's /opt/sdl2-static, which the toolchain names in
# KIRNA_CROSS_SDL2_STATIC).
#
# Our own code never calls the VideoCore or macOS libraries: they are link
# dependencies of SDL2 alone. An SDL2 archive built with its Raspberry Pi
# video driver refers to the VideoCore host library (libbcm_host); that
# library is linked when it is found. A deliverable whose libraries or
# processor this machine lacks stops at configure time and says what is
# missing.
find_package(PkgConfig REQUIRED)
set(KIRNA_DELIVERABLE "native" CACHE STRING "Platform build: native, player_dyn, player_static, player_64 or player_mac")
set_property(CACHE KIRNA_DELIVERABLE PROPERTY STRINGS native player_dyn player_static player_64 player_mac)

function(kirna_not_buildable what)
  message(FATAL_ERROR "KIRNA_DELIVERABLE=${KIRNA_DELIVERABLE} is not buildable here: ${what}")
endfunction()

set(kirna_arm32 "^(arm|armv[67].*)$")
set(kirna_arm64 "^(aarch64|arm64)$")
if(KIRNA_DELIVERABLE STREQUAL "native")
elseif(KIRNA_DELIVERABLE MATCHES "^player_(dyn|static)$")
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "${kirna_arm32}")
    kirna_not_buildable("it needs a 32-bit ARM Linux compiler (this one targets ${CMAKE_SYSTEM_PROCESSOR}); "
      "configure with -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake")
  endif()
elseif(KIRNA_DELIVERABLE STREQUAL "player_64")
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "${kirna_arm64}")
    kirna_not_buildable("it needs a 64-bit ARM Linux compiler (this one targets ${CMAKE_SYSTEM_PROCESSOR}); "
      "configure with -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake")
  endif()
elseif(KIRNA_DELIVERABLE STREQUAL "player_mac")
  if(NOT APPLE)
    kirna_not_buildable("it needs macOS on x86-64 with the SDL2 framework and the Cocoa and OpenGL frameworks "
      "(this machine builds for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR})")
  endif()
else()
  message(FATAL_ERROR "KIRNA_DELIVERABLE: unknown platform build '${KIRNA_DELIVERABLE}'")
endif()
if(KIRNA_DELIVERABLE MATCHES "^player_(dyn|static|64)$")
  set(KIRNA_LINK_ARCHIVES ON)
  add_link_options(-static-libstdc++ -static-libgcc)
endif()

# kirna_sdl2: what the engine compiles and links for SDL2.
add_library(kirna_sdl2 INTERFACE)
if(KIRNA_DELIVERABLE STREQUAL "player_mac")
  set(CMAKE_OSX_ARCHITECTURES x86_64 CACHE STRING "" FORCE)
  find_library(KIRNA_SDL2_FRAMEWORK SDL2)
  if(NOT KIRNA_SDL2_FRAMEWORK)
    kirna_not_buildable("no SDL2.framework found (put it in ~/Library/Frameworks or name its folder in CMAKE_FRAMEWORK_PATH)")
  endif()
  target_link_libraries(kirna_sdl2 INTERFACE ${KIRNA_SDL2_FRAMEWORK} "-framework Cocoa" "-framework OpenGL")
  target_include_directories(kirna_sdl2 INTERFACE ${KIRNA_SDL2_FRAMEWORK}/Headers)
elseif(KIRNA_DELIVERABLE STREQUAL "player_static")
  set(pkg_config_libdir "$ENV{PKG_CONFIG_LIBDIR}")
  if(KIRNA_CROSS_SDL2_STATIC AND EXISTS ${KIRNA_CROSS_SDL2_STATIC}/lib/pkgconfig/sdl2.pc)
    set(ENV{PKG_CONFIG_LIBDIR} "${KIRNA_CROSS_SDL2_STATIC}/lib/pkgconfig:${pkg_config_libdir}")
  endif()
  pkg_check_modules(SDL2 REQUIRED sdl2)
  set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_libdir}")
  find_library(KIRNA_SDL2_ARCHIVE libSDL2.a HINTS ${SDL2_STATIC_LIBRARY_DIRS})
  if(NOT KIRNA_SDL2_ARCHIVE)
    kirna_not_buildable("it needs SDL2's static library libSDL2.a (tools/cross_sysroot.sh armhf builds it)")
  endif()
  # SDL2's libraries for a static link, each by its path so none is taken
  # from the host; the C library's own (m, dl, pthread, rt) stay by name.
  set(sdl2_libs ${KIRNA_SDL2_ARCHIVE})
  foreach(lib IN LISTS SDL2_STATIC_LIBRARIES)
    if(lib STREQUAL "SDL2" OR lib MATCHES "^(m|dl|pthread|rt|c)$")
      continue()
    endif()
    find_library(KIRNA_SDL2_DEP_${lib} ${lib} HINTS ${SDL2_STATIC_LIBRARY_DIRS})
    if(NOT KIRNA_SDL2_DEP_${lib})
      kirna_not_buildable("SDL2 links ${lib}, which is not found")
    endif()
    list(APPEND sdl2_libs ${KIRNA_SDL2_DEP_${lib}})
  endforeach()
  # An SDL2 built with its Raspberry Pi video driver calls into the
  # VideoCore host library.
  file(STRINGS ${KIRNA_SDL2_ARCHIVE} sdl2_videocore REGEX "^bcm_host_init$" LIMIT_COUNT 1)
  if(sdl2_videocore)
    find_library(KIRNA_BCM_HOST bcm_host PATHS /opt/vc/lib)
    if(NOT KIRNA_BCM_HOST)
      kirna_not_buildable("${KIRNA_SDL2_ARCHIVE} holds SDL2's Raspberry Pi video driver, which needs the VideoCore host library (libbcm_host)")
    endif()
    list(APPEND sdl2_libs ${KIRNA_BCM_HOST})
  endif()
  target_link_libraries(kirna_sdl2 INTERFACE ${sdl2_libs} m dl pthread rt)
  target_include_directories(kirna_sdl2 INTERFACE ${SDL2_STATIC_INCLUDE_DIRS})
  target_compile_options(kirna_sdl2 INTERFACE ${SDL2_STATIC_CFLAGS_OTHER})
else()
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
  target_link_libraries(kirna_sdl2 INTERFACE PkgConfig::SDL2)
endif()

# kirna_deliverable_layout(TARGET): where the player and its data.pod go.
# On macOS the player is an application bundle: the executable and data.pod
# in Contents/MacOS, SDL2.framework in Contents/Frameworks, found through
# the executable's run path.
function(kirna_deliverable_layout target)
  if(NOT KIRNA_DELIVERABLE STREQUAL "player_mac")
    return()
  endif()
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_BUNDLE_NAME kirna
    MACOSX_BUNDLE_GUI_IDENTIFIER org.kirna.player
    BUILD_RPATH "@executable_path/../Frameworks"
    INSTALL_RPATH "@executable_path/../Frameworks")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KIRNA_DATA_POD} $<TARGET_FILE_DIR:${target}>/data.pod
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_BUNDLE_CONTENT_DIR:${target}>/Frameworks
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${KIRNA_SDL2_FRAMEWORK}
      $<TARGET_BUNDLE_CONTENT_DIR:${target}>/Frameworks/SDL2.framework
    VERBATIM)
endfunction()
