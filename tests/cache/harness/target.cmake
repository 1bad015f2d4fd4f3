# Cache harness: a bare program that runs the cache routines and the HYP
# stub under QEMU (tests/cache boots it). ARMv4 code so that it also runs on
# StrongARM; the routines themselves come from tavro_startup_cache.
add_bare_program(cache-harness
  SCRIPT ${CMAKE_CURRENT_LIST_DIR}/harness.ld
  OUTPUT_DIR ${CMAKE_BINARY_DIR}/tests/cache
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry.S ${CMAKE_CURRENT_LIST_DIR}/harness.cpp
  OPTIONS -march=armv4
  LIBS tavro_startup_cache)
