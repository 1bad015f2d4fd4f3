#include "decoder/crc32.h"

#include "tavro/decoder.h"

// Table k (k = 0..7) at crc32_lookup[256 * k]: the CRC of a byte followed by
// k zero bytes. Table 0 is the classic byte-wise table.
uint32_t crc32_lookup[CRC32_LOOKUP_ENTRIES];

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;  // 0x04C11DB7 bit-reversed
constexpr uint32_t TABLE = 256;
constexpr uint32_t SLICE = CRC32_LOOKUP_ENTRIES / TABLE;  // bytes per step

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read little-endian");

// v * x modulo the CRC polynomial: one bit of the CRC's shift register.
inline uint32_t times_x(uint32_t v) { return (v & 1) != 0 ? (v >> 1) ^ CRC32_POLYNOMIAL : v >> 1; }

inline uint32_t crc_step(const uint32_t* table, uint32_t c, uint8_t b) {
  return table[(c ^ b) & 0xFF] ^ (c >> 8);
}

// A word at a 4-byte boundary, as the processor loads it.
inline uint32_t aligned_word(const uint8_t* p) {
  uint32_t w;
  __builtin_memcpy(&w, __builtin_assume_aligned(p, 4), 4);
  return w;
}

// On ARM, a value the compiler must take as unknown: the byte masks stay
// whole in registers, and a lookup is then one AND and one load whose index
// the load itself shifts into place. Elsewhere plain C++.
inline uint32_t opaque(uint32_t v) {
#if defined(__arm__)
  asm("" : "+r"(v));
#endif
  return v;
}

// Entry at a byte offset (a multiple of 4) into a table.
inline uint32_t entry_at(const uint32_t* table, uint32_t byte_offset) {
  return *reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(table) + byte_offset);
}

struct ByteMasks {
  uint32_t byte0, byte1, byte2;
};

// The four bytes of a word through tables first .. first + 3, byte 0 through
// the last of them (it has the most bytes still to pass).
inline uint32_t word_step(const uint32_t* table, const ByteMasks& m, uint32_t w, uint32_t first) {
  return table[(first + 3) * TABLE + (w & m.byte0)] ^
         entry_at(table + (first + 2) * TABLE, (w & m.byte1) >> 6) ^
         entry_at(table + (first + 1) * TABLE, (w & m.byte2) >> 14) ^
         table[first * TABLE + (w >> 24)];
}

}  // namespace

void build_crc32_lookup() {
  for (uint32_t i = 0; i < TABLE; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = times_x(v);
    crc32_lookup[i] = v;
  }
  for (uint32_t i = TABLE; i < CRC32_LOOKUP_ENTRIES; ++i)
    crc32_lookup[i] = crc_step(crc32_lookup, crc32_lookup[i - TABLE], 0);
}

// Byte by byte up to a word boundary, then eight bytes a step through the
// eight tables: the lookups of one step do not wait for each other.
uint32_t update_crc32(const uint8_t* bytes, uint32_t length, uint32_t previous) {
  const uint32_t* const table = crc32_lookup;
  uint32_t c = ~previous;
  for (; length != 0 && (reinterpret_cast<uintptr_t>(bytes) & 3) != 0; --length)
    c = crc_step(table, c, *bytes++);
  const ByteMasks m = {opaque(0xFF), opaque(0xFF00), opaque(0xFF0000)};
  for (; length >= SLICE; length -= SLICE, bytes += SLICE)
    c = word_step(table, m, aligned_word(bytes) ^ c, 4) ^
        word_step(table, m, aligned_word(bytes + 4), 0);
  for (; length != 0; --length) c = crc_step(table, c, *bytes++);
  return ~c;
}
