// The CRC-32 of the .xz format's CRC32 fields (IEEE 802.3, reflected
// polynomial 0xEDB88320), over a table computed at run time.
#pragma once

#include <stdint.h>

// Fills crc32_lookup.
void build_crc32_lookup();

// CRC-32 of `length` bytes, continuing from `previous` (0 starts afresh).
uint32_t update_crc32(const uint8_t* bytes, uint32_t length, uint32_t previous);
