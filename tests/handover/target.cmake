# Hand-over harness: a bare program that enters the image's
# startup_from_uefi in each of its four cases (tests/handover boots it).
# ARMv7-A: it runs on QEMU's virt board only, in SVC or HYP mode.
set(HANDOVER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(HANDOVER_OUT ${CMAKE_BINARY_DIR}/tests/handover)
add_executable(handover-harness.elf ${HANDOVER_DIR}/entry.S ${HANDOVER_DIR}/harness.cpp)
target_compile_options(handover-harness.elf PRIVATE -march=armv7-a -fvisibility=hidden
  -fno-jump-tables)
target_link_options(handover-harness.elf PRIVATE -nostdlib -nostartfiles
  -T ${HANDOVER_DIR}/harness.ld -Wl,--no-undefined -Wl,-z,noexecstack
  -Wl,--no-enum-size-warning -Wl,--build-id=none)
set_target_properties(handover-harness.elf PROPERTIES
  LINK_DEPENDS ${HANDOVER_DIR}/harness.ld
  RUNTIME_OUTPUT_DIRECTORY ${HANDOVER_OUT})
add_custom_command(OUTPUT ${HANDOVER_OUT}/handover-harness.bin
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:handover-harness.elf>
          ${HANDOVER_OUT}/handover-harness.bin
  DEPENDS handover-harness.elf)
add_custom_target(handover-harness ALL DEPENDS ${HANDOVER_OUT}/handover-harness.bin)
