// Whether Secure Boot is in force, from the firmware's variables.
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

enum SecureBootState : uint32_t {
  SECURE_BOOT_UNKNOWN = 1,
  SECURE_BOOT_DISABLED = 2,
  SECURE_BOOT_ENABLED = 3,
};

SecureBootState read_secure_boot_state();

UEFI_HIDDEN_END
