// Firmware tables are little-endian and may lie at any alignment; the
// target has no unaligned access, so their fields go byte by byte.
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

inline uint32_t load_le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }

inline uint32_t load_le32(const uint8_t* p) { return load_le16(p) | load_le16(p + 2) << 16; }

inline void store_le16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void store_le32(uint8_t* p, uint32_t value) {
  store_le16(p, value);
  store_le16(p + 2, value >> 16);
}

UEFI_HIDDEN_END
