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

find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()

# Pure code as host libraries, one per area, for the tests and tools.
foreach(area lib decoder startup uefi)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${area}/host.cmake)
    include(${CMAKE_SOURCE_DIR}/${area}/host.cmake)
  endif()
endforeach()

foreach(dir tests/lib tests/decoder tests/startup tests/cache tests/uefi tests/image tests/tools
    tests/e2e tests/handover tools/decode-payload tools/probe bench)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
