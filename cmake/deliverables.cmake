# The player is one program built for several platforms. KIRNA_DELIVERABLE
# picks the platform's link set:
#   native         this machine, SDL2 as a shared library (the default)
#   player_dyn     Linux on 32-bit ARM (Raspberry Pi), SDL2 as a shared library
#   player_static  Linux on 32-bit ARM, SDL2 linked into the executable; SDL2's
#                  Raspberry Pi video driver then needs the VideoCore host
#                  library (libbcm_host) and libdl, libpthread, librt
#   player_64      Linux on 64-bit ARM, SDL2 as a shared library
#   player_mac     macOS on x86-64, SDL2 as a framework, with Cocoa and OpenGL
# Our own code never calls the VideoCore or macOS libraries: they are link
# dependencies of SDL2 alone. A deliverable whose libraries or processor this
# machine lacks stops at configure time and says what is missing.
set(KIRNA_DELIVERABLE "native" CACHE STRING "Platform build: native, player_dyn, player_static, player_64 or player_mac")
set_property(CACHE KIRNA_DELIVERABLE PROPERTY STRINGS native player_dyn player_static player_64 player_mac)

# KIRNA_SDL2_LINK: what the engine links for SDL2.
set(KIRNA_SDL2_LINK PkgConfig::SDL2)

function(kirna_not_buildable what)
  message(FATAL_ERROR "KIRNA_DELIVERABLE=${KIRNA_DELIVERABLE} is not buildable here: ${what}")
endfunction()

if(KIRNA_DELIVERABLE STREQUAL "native")
elseif(KIRNA_DELIVERABLE STREQUAL "player_dyn")
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv[67].*)$")
    kirna_not_buildable("it needs a 32-bit ARM Linux compiler (this one targets ${CMAKE_SYSTEM_PROCESSOR})")
  endif()
elseif(KIRNA_DELIVERABLE STREQUAL "player_64")
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    kirna_not_buildable("it needs a 64-bit ARM Linux compiler (this one targets ${CMAKE_SYSTEM_PROCESSOR})")
  endif()
elseif(KIRNA_DELIVERABLE STREQUAL "player_static")
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv[67].*)$")
    kirna_not_buildable("it needs a 32-bit ARM Linux compiler (this one targets ${CMAKE_SYSTEM_PROCESSOR})")
  endif()
  find_library(KIRNA_SDL2_STATIC libSDL2.a)
  find_library(KIRNA_BCM_HOST bcm_host PATHS /opt/vc/lib)
  if(NOT KIRNA_SDL2_STATIC OR NOT KIRNA_BCM_HOST)
    kirna_not_buildable("it needs a static SDL2 (libSDL2.a) and the VideoCore host library (libbcm_host)")
  endif()
  set(KIRNA_SDL2_LINK ${KIRNA_SDL2_STATIC} ${KIRNA_BCM_HOST} dl pthread rt)
elseif(KIRNA_DELIVERABLE STREQUAL "player_mac")
  if(NOT APPLE)
    kirna_not_buildable("it needs macOS with the SDL2, Cocoa and OpenGL frameworks")
  endif()
  find_library(KIRNA_SDL2_FRAMEWORK SDL2 REQUIRED)
  set(KIRNA_SDL2_LINK ${KIRNA_SDL2_FRAMEWORK} "-framework Cocoa" "-framework OpenGL")
else()
  message(FATAL_ERROR "KIRNA_DELIVERABLE: unknown platform build '${KIRNA_DELIVERABLE}'")
endif()
