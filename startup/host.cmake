# The memory-start check against the host's libfdt, for the tests.
find_library(HOST_LIBFDT fdt REQUIRED)
add_library(tavro_startup STATIC ${STARTUP_SOURCES})
target_link_libraries(tavro_startup PUBLIC ${HOST_LIBFDT})
