# UEFI entry stub: the pure sources, built alike for the target, the host
# tests and the fuzzers. One folder per concern.
set(UEFI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware/system_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format/format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/character_class.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/boot_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/load_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/number.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline/video_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/boot_mode/boot_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory/memory_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory/kernel_placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tables/configuration_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tables/secure_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit/new_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exit/exit_boot_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics/frame_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphics/graphics_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rng/rng_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tpm/event_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pci/pci_dma.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files/option_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/initrd/initrd.cpp)
