# The probe kernel: linked at 0, run wherever the wrapper unpacks it.
# probe.bin carries the default configuration and its CRC word; tests make
# padded and configured copies of it with tools/probe-config.
set(PROBE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PROBE_OUT ${CMAKE_BINARY_DIR}/tests/probe)

add_executable(probe.elf ${PROBE_DIR}/entry.S ${PROBE_DIR}/probe.cpp
  ${PROBE_DIR}/device_tree.cpp ${PROBE_DIR}/pci.cpp ${PROBE_DIR}/runtime.cpp ${PROBE_DIR}/uefi.cpp)
# libfdt reads the device tree; lib/ gives it its string routines. Linked
# directly, libfdt.a would land after lib/ on the link line and miss them.
add_library(probe_libraries INTERFACE)
target_link_libraries(probe_libraries INTERFACE tavro_libfdt tavro_lib gcc)
target_link_libraries(probe.elf PRIVATE probe_libraries)
target_compile_options(probe.elf PRIVATE -fno-jump-tables)
target_link_options(probe.elf PRIVATE -nostdlib -nostartfiles
  -T ${PROBE_DIR}/probe.ld -Wl,--gc-sections -Wl,--no-undefined -Wl,-z,noexecstack
  -Wl,--no-enum-size-warning -Wl,--build-id=none)
set_target_properties(probe.elf PROPERTIES
  LINK_DEPENDS ${PROBE_DIR}/probe.ld
  RUNTIME_OUTPUT_DIRECTORY ${PROBE_OUT})

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${PROBE_OUT}/probe.bin
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:probe.elf> ${PROBE_OUT}/probe-raw.bin
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/probe-config
          ${PROBE_OUT}/probe-raw.bin ${PROBE_OUT}/probe.bin
  DEPENDS probe.elf ${CMAKE_SOURCE_DIR}/tools/probe-config ${TOOLKIT_SOURCES}
  COMMENT "Probe kernel with its CRC word")
add_custom_target(probe ALL DEPENDS ${PROBE_OUT}/probe.bin)
