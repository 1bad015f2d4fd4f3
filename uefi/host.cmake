# The stub's pure code for tests and fuzzers, and the fake firmware that
# they run it on.
add_library(tavro_uefi STATIC ${UEFI_SOURCES})
target_link_libraries(tavro_uefi PUBLIC tavro_lib tavro_startup)

add_library(tavro_uefi_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/fake_firmware.cpp)
target_link_libraries(tavro_uefi_fake PUBLIC tavro_uefi)
