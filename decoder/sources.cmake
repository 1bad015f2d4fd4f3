# The payload decoder: one source list for the target, the host tests and
# the fuzzers.
set(DECODER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/front_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crc32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lzma2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lzma.cpp
  ${CMAKE_CURRENT_LIST_DIR}/branch_filter.cpp)
