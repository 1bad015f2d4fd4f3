# The start-up path: the assembly that runs without a stack, the memory-start
# check, the fatal reports and the unpack driver.

# libfdt for the target: Debian's armel build, fetched into this build tree.
include(${CMAKE_CURRENT_LIST_DIR}/fetch_libfdt.cmake)
set(LIBFDT_ARMEL_DIR ${CMAKE_BINARY_DIR}/libfdt-armel)
fetch_libfdt(armel ${LIBFDT_ARMEL_DIR})
add_library(tavro_libfdt INTERFACE)
target_include_directories(tavro_libfdt INTERFACE
  ${CMAKE_CURRENT_LIST_DIR}/fdt_env ${LIBFDT_ARMEL_DIR}/root/usr/include)
target_link_libraries(tavro_libfdt INTERFACE ${LIBFDT_ARMEL_DIR}/lib/libfdt.a)

add_library(tavro_startup STATIC
  ${STARTUP_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/entry.S
  ${CMAKE_CURRENT_LIST_DIR}/relocate.S
  ${CMAKE_CURRENT_LIST_DIR}/handover.S
  ${CMAKE_CURRENT_LIST_DIR}/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unpack.cpp)
target_link_libraries(tavro_startup PUBLIC tavro_libfdt)

include(${CMAKE_CURRENT_LIST_DIR}/cache/target.cmake)
