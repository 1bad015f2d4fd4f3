// The processor state in which the firmware ran the stub, recorded for the
// kernel in the BootModeRecord configuration table.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/types.h"

UEFI_HIDDEN_BEGIN

struct BootModeRecord {
  uint32_t entry_cpsr;
  uint32_t entry_control;
  uint32_t exit_cpsr;
  uint32_t exit_control;
};
static_assert(sizeof(BootModeRecord) == 16);

UEFI_VARIABLE extern BootModeRecord* boot_mode_record;

// Prints the mode line, installs the record and refuses a processor
// without the long-descriptor translation format.
EfiStatus record_boot_mode();

// Completes the record after boot services have ended; calls no service.
void record_exit_mode();

UEFI_HIDDEN_END
