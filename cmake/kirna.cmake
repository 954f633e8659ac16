# kirna_subsystem(NAME [EXCLUDE file...]) builds every .cpp of the calling
# folder into the static library NAME. The folder's CMakeLists adds links.
function(kirna_subsystem name)
  cmake_parse_arguments(K "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(x ${K_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# kirna_test_dir(NAME LIBS...) makes one GoogleTest program from every .cpp of
# the calling test folder and registers its tests with CTest. Every program
# also gets tests/temp_folder.cpp: a temporary folder of its own, and a test
# that leaves anything in it fails.
function(kirna_test_dir name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/temp_folder.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads)
  if(KIRNA_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE ${KIRNA_TEST_OPTIMIZE})
  endif()
  target_compile_definitions(${name} PRIVATE
    KIRNA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KIRNA_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    KIRNA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
