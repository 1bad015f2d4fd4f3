// The entry's globals that other parts of the stub read.
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

// Lowest virtual address of the packed runtime map.
UEFI_VARIABLE extern uint64_t runtime_virtual_base;
// Set from the Properties Table: runtime regions keep VirtualStart =
// PhysicalStart.
UEFI_VARIABLE extern uint8_t flat_runtime_mapping;

UEFI_HIDDEN_END
