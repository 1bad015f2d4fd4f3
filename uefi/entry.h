// The entry's globals that other parts of the stub read, and the table
// that the entry installs itself.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/tables.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

// Lowest virtual address of the packed runtime map.
UEFI_VARIABLE extern uint64_t runtime_virtual_base;
// Set from the Properties Table: runtime regions keep VirtualStart =
// PhysicalStart.
UEFI_VARIABLE extern uint8_t flat_runtime_mapping;

// The memory-reservation list head for the kernel: empty, with no next
// entry.
struct MemreserveTable {
  uint32_t size;
  uint32_t count;
  uint64_t next;
};
static_assert(sizeof(MemreserveTable) == 16);

// The PE entry point: returns only on failure; on success it ends in
// startup_from_uefi.
extern "C" EfiStatus uefi_boot_main(EfiHandle image_handle, EfiSystemTable* table);

UEFI_HIDDEN_END
