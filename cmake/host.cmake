# Host build: the pure sources under ASan/UBSan, GoogleTest suites, host tools,
# benchmarks and the end-to-end QEMU boots (which use the target build).
set(SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer
  -fno-sanitize-recover=undefined)
add_compile_options(-g -O1 -Wall -Wextra ${SANITIZE})
add_link_options(${SANITIZE})
add_compile_definitions(TAVRO_HOST=1)
include_directories(${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})

set(TARGET_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/target CACHE PATH
  "where the ARM build lives, for tests that read or boot the image")

# At the target's word size (cmake/word32.cmake) only the stub's suites run,
# against GoogleTest built here from Debian's sources with the same flags:
# the packaged library is 64-bit and has the i386 ABI's layout.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(HOST_TEST_DIRS tests/uefi)
else()
  find_package(GTest REQUIRED)
  set(HOST_TEST_DIRS tests/lib tests/decoder tests/startup tests/cache tests/uefi tests/image
    tests/tools tests/e2e tests/handover tools/decode-payload tools/probe bench)
endif()
include(GoogleTest)
enable_testing()

# Pure code as host libraries, one per area, for the tests and tools.
foreach(area lib decoder startup uefi)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${area}/host.cmake)
    include(${CMAKE_SOURCE_DIR}/${area}/host.cmake)
  endif()
endforeach()

# The test board in every version and block order, for the start-up and the
# stub's suites alike (tests/startup/sound_trees.h).
include(${CMAKE_SOURCE_DIR}/cmake/sound_trees.cmake)
set(SOUND_TREES_DIR ${CMAKE_BINARY_DIR}/sound-trees)
foreach(board board board_reserved)
  sound_tree_layouts(sound_trees ${SOUND_TREES_DIR}
    ${CMAKE_SOURCE_DIR}/tests/startup/trees/${board}.dts)
endforeach()

foreach(dir ${HOST_TEST_DIRS})
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
