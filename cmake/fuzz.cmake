# Fuzz build: clang with libFuzzer, ASan and UBSan. ctest runs each fuzzer
# for a short bounded time.
set(FUZZ_SANITIZE -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(-g -O1 ${FUZZ_SANITIZE})
add_link_options(-fsanitize=address,undefined)
add_compile_definitions(TAVRO_HOST=1 TAVRO_FUZZ=1)
include_directories(${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
enable_testing()

set(FUZZ_SECONDS 20 CACHE STRING "how long ctest runs each fuzzer")

# add_fuzzer(name source... LIBS lib...): a libFuzzer binary and its bounded run.
function(add_fuzzer name)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
  if(EXISTS ${seeds})
    set(seed_arg ${seeds})
  endif()
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${FUZZ_SECONDS} -rss_limit_mb=2048
            -timeout=10 ${corpus} ${seed_arg})
endfunction()

foreach(area lib decoder startup uefi)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${area}/host.cmake)
    include(${CMAKE_SOURCE_DIR}/${area}/host.cmake)
  endif()
endforeach()

# At the target's word size (cmake/word32.cmake) only the stub's fuzzers.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(FUZZ_DIRS fuzz/uefi)
else()
  set(FUZZ_DIRS fuzz/decoder fuzz/uefi fuzz/startup)
endif()
foreach(dir ${FUZZ_DIRS})
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
