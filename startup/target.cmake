include(${CMAKE_CURRENT_LIST_DIR}/cache/target.cmake)
