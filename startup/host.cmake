# The memory-start check against the host's libfdt, for the tests. At the
# target's word size that is Debian's i386 build, fetched into this build
# tree (the headers are the same for every architecture).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(LIBFDT_I386_DIR ${CMAKE_BINARY_DIR}/libfdt-i386)
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/tools/fetch-libfdt i386 ${LIBFDT_I386_DIR}
    RESULT_VARIABLE libfdt_fetch_result)
  if(NOT libfdt_fetch_result EQUAL 0)
    message(FATAL_ERROR "could not fetch libfdt-dev:i386 (tools/fetch-libfdt)")
  endif()
  set(HOST_LIBFDT ${LIBFDT_I386_DIR}/lib/libfdt.a)
else()
  find_library(HOST_LIBFDT fdt REQUIRED)
endif()
add_library(tavro_startup STATIC ${STARTUP_SOURCES})
target_link_libraries(tavro_startup PUBLIC ${HOST_LIBFDT})
