# The stub's pure code for tests and fuzzers, and the fake firmware that
# they run it on.
# What the target takes from the processor and the start-up path, as the
# host tests provide it: settable registers and a hand-over that returns
# to the test.
add_library(tavro_uefi_hooks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/testing/processor_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/handover.cpp)

add_library(tavro_uefi STATIC ${UEFI_SOURCES})
target_link_libraries(tavro_uefi PUBLIC tavro_lib tavro_startup tavro_uefi_hooks)

add_library(tavro_uefi_fake STATIC
  ${CMAKE_CURRENT_LIST_DIR}/testing/fake_firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/fake_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/fake_console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/fake_handles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/fake_runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/fake_devices.cpp)
target_link_libraries(tavro_uefi_fake PUBLIC tavro_uefi)
