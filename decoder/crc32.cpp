#include "decoder/crc32.h"

#include "tavro/decoder.h"

uint32_t crc32_lookup[256];

namespace {
constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;  // 0x04C11DB7 bit-reversed
}

void build_crc32_lookup() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) != 0 ? (v >> 1) ^ CRC32_POLYNOMIAL : v >> 1;
    crc32_lookup[i] = v;
  }
}

uint32_t update_crc32(const uint8_t* bytes, uint32_t length, uint32_t previous) {
  const uint32_t* const table = crc32_lookup;
  uint32_t c = ~previous;
  // A word a round: one load and one XOR for four table steps.
  for (; length >= 4; length -= 4, bytes += 4) {
    c ^= uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
    c = table[c & 0xFF] ^ (c >> 8);
    c = table[c & 0xFF] ^ (c >> 8);
    c = table[c & 0xFF] ^ (c >> 8);
    c = table[c & 0xFF] ^ (c >> 8);
  }
  for (; length != 0; --length) c = table[(c ^ *bytes++) & 0xFF] ^ (c >> 8);
  return ~c;
}
