# The memory-start check against the host's libfdt, for the tests. At the
# target's word size that is Debian's i386 build, fetched into this build
# tree (the headers are the same for every architecture).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  include(${CMAKE_CURRENT_LIST_DIR}/fetch_libfdt.cmake)
  set(LIBFDT_I386_DIR ${CMAKE_BINARY_DIR}/libfdt-i386)
  fetch_libfdt(i386 ${LIBFDT_I386_DIR})
  set(HOST_LIBFDT ${LIBFDT_I386_DIR}/lib/libfdt.a)
else()
  find_library(HOST_LIBFDT fdt REQUIRED)
endif()
add_library(tavro_startup STATIC ${STARTUP_SOURCES})
target_link_libraries(tavro_startup PUBLIC ${HOST_LIBFDT})
