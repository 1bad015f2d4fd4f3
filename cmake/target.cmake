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

# add_bare_program(NAME SCRIPT ld OUTPUT_DIR dir SOURCES ... [OPTIONS ...]
#                  [LIBS ...]): a test board's own program, linked by its
# script without the C library, and its flat NAME.bin beside NAME.elf.
function(add_bare_program name)
  cmake_parse_arguments(P "" "SCRIPT;OUTPUT_DIR" "SOURCES;OPTIONS;LIBS" ${ARGN})
  add_executable(${name}.elf ${P_SOURCES})
  target_compile_options(${name}.elf PRIVATE ${P_OPTIONS} -fvisibility=hidden -fno-jump-tables)
  target_link_libraries(${name}.elf PRIVATE ${P_LIBS})
  target_link_options(${name}.elf PRIVATE -nostdlib -nostartfiles
    -T ${P_SCRIPT} -Wl,--no-undefined -Wl,-z,noexecstack
    -Wl,--no-enum-size-warning -Wl,--build-id=none)
  set_target_properties(${name}.elf PROPERTIES
    LINK_DEPENDS ${P_SCRIPT}
    RUNTIME_OUTPUT_DIRECTORY ${P_OUTPUT_DIR})
  add_custom_command(OUTPUT ${P_OUTPUT_DIR}/${name}.bin
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}.elf> ${P_OUTPUT_DIR}/${name}.bin
    DEPENDS ${name}.elf)
  add_custom_target(${name} ALL DEPENDS ${P_OUTPUT_DIR}/${name}.bin)
endfunction()

# Each area may add target-only pieces (assembly, the image link).
foreach(area lib decoder startup uefi image tests/probe tests/handover)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${area}/target.cmake)
    include(${CMAKE_SOURCE_DIR}/${area}/target.cmake)
  endif()
endforeach()
