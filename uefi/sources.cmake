# UEFI entry stub: the pure sources, built alike for the target, the host
# tests and the fuzzers.
set(UEFI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/firmware/system_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/character_class.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/boot_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/load_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/number.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/video_request.cpp)
