// The PCI configuration-space fields that the stub reads and writes, as
// 16-bit little-endian words.
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

constexpr uint32_t PCI_COMMAND_OFFSET = 0x04;
constexpr uint16_t PCI_COMMAND_BUS_MASTER = 1u << 2;

// Sub-Class in the low byte, Base Class in the high byte.
constexpr uint32_t PCI_CLASS_WORD_OFFSET = 0x0A;
constexpr uint16_t PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr uint16_t PCI_CLASS_BRIDGE_PCI = 0x0604;

UEFI_HIDDEN_END
