# Hand-over harness: a bare program that enters the image's
# startup_from_uefi in each of its four cases (tests/handover boots it).
# ARMv7-A: it runs on QEMU's virt board only, in SVC or HYP mode.
add_bare_program(handover-harness
  SCRIPT ${CMAKE_CURRENT_LIST_DIR}/harness.ld
  OUTPUT_DIR ${CMAKE_BINARY_DIR}/tests/handover
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry.S ${CMAKE_CURRENT_LIST_DIR}/harness.cpp
  OPTIONS -march=armv7-a)
