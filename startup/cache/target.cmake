# Processor table, cache and MMU routines, and the HYP stub: assembly that
# runs without a stack, placed by input section name by the image link.
add_library(tavro_startup_cache STATIC
  ${CMAKE_CURRENT_LIST_DIR}/caches_on.S
  ${CMAKE_CURRENT_LIST_DIR}/cache_table.S
  ${CMAKE_CURRENT_LIST_DIR}/../hyp/hyp_stub.S)

# The QEMU harness for these routines.
include(${CMAKE_SOURCE_DIR}/tests/cache/harness/target.cmake)
