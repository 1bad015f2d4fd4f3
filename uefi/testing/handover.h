// The host's startup_from_uefi: it records the hand-over registers and
// throws them back to the test, so a whole boot runs on the fake firmware
// and ends where the start-up path would take over.
#pragma once

#include <stdint.h>

#include "uefi/entry.h"
#include "uefi/firmware/types.h"

namespace fake {

struct HandOver {
  uint32_t kernel_target;  // r0
  const void* tree;        // r1
  uint32_t tree_size;      // r2
};

// What uefi_boot_main ended in: the hand-over, or the status it returned.
struct BootOutcome {
  bool handed_over = false;
  HandOver registers{};
  EfiStatus status = EFI_SUCCESS;
};

inline BootOutcome run_boot(EfiHandle image_handle, EfiSystemTable* table) {
  BootOutcome outcome;
  try {
    outcome.status = uefi_boot_main(image_handle, table);
  } catch (const HandOver& registers) {
    outcome.handed_over = true;
    outcome.registers = registers;
  }
  return outcome;
}

}  // namespace fake
