# Start-up code that builds the same way on the target and on the host.
set(STARTUP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/memory_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_tree_walk.cpp)
