# Cache harness: a bare program that runs the cache routines and the HYP
# stub under QEMU (tests/cache boots it). ARMv4 code so that it also runs on
# StrongARM; the routines themselves come from tavro_startup_cache.
set(CACHE_HARNESS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CACHE_HARNESS_OUT ${CMAKE_BINARY_DIR}/tests/cache)
add_executable(cache-harness.elf ${CACHE_HARNESS_DIR}/entry.S ${CACHE_HARNESS_DIR}/harness.cpp)
target_compile_options(cache-harness.elf PRIVATE -march=armv4 -fvisibility=hidden -fno-jump-tables)
target_link_libraries(cache-harness.elf PRIVATE tavro_startup_cache)
target_link_options(cache-harness.elf PRIVATE -nostdlib -nostartfiles
  -T ${CACHE_HARNESS_DIR}/harness.ld -Wl,--no-undefined -Wl,-z,noexecstack
  -Wl,--no-enum-size-warning -Wl,--build-id=none)
set_target_properties(cache-harness.elf PROPERTIES
  LINK_DEPENDS ${CACHE_HARNESS_DIR}/harness.ld
  RUNTIME_OUTPUT_DIRECTORY ${CACHE_HARNESS_OUT})
add_custom_command(OUTPUT ${CACHE_HARNESS_OUT}/cache-harness.bin
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:cache-harness.elf> ${CACHE_HARNESS_OUT}/cache-harness.bin
  DEPENDS cache-harness.elf)
add_custom_target(cache-harness ALL DEPENDS ${CACHE_HARNESS_OUT}/cache-harness.bin)
