# UEFI entry stub: the pure sources, built alike for the target, the host
# tests and the fuzzers.
set(UEFI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/firmware/system_table.cpp)
