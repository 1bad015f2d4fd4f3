# The ARM boot image. ARMv5TE baseline so one image runs on ARMv5TE to ARMv7;
# position-independent, freestanding, no unaligned accesses.
set(TARGET_FLAGS
  -marm -march=armv5te -mfloat-abi=soft -mno-unaligned-access
  -ffreestanding -nostdlib -fno-builtin-printf
  -fno-short-enums -fno-unwind-tables -fno-asynchronous-unwind-tables
  -fpic -Os -ffunction-sections -fdata-sections
  -fno-tree-loop-distribute-patterns
  -Wall -Wextra)
set(TARGET_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit)

add_compile_options(${TARGET_FLAGS}
  "$<$<COMPILE_LANGUAGE:CXX>:${TARGET_CXX_FLAGS}>")
add_compile_definitions(TAVRO_TARGET=1)
include_directories(${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})

# Each area may add target-only pieces (assembly, the image link).
foreach(area lib decoder startup uefi image tests/probe tests/handover)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${area}/target.cmake)
    include(${CMAKE_SOURCE_DIR}/${area}/target.cmake)
  endif()
endforeach()
