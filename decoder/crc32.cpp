#include "decoder/crc32.h"

#include "tavro/decoder.h"

uint32_t crc32_lookup[256];

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320;  // 0x04C11DB7 bit-reversed
// Polynomials over GF(2) in the same reflected order: bit 31 is x^0.
constexpr uint32_t X_POWER_0 = 1u << 31;
constexpr uint32_t X_POWER_8 = X_POWER_0 >> 8;
// Below this a run is one chain; above it four interleaved ones, whose
// lookups do not wait for each other.
constexpr uint32_t INTERLEAVE_MIN = 1024;
constexpr uint32_t CHAINS = 4;

// v * x modulo the CRC polynomial: one bit of the CRC's shift register.
inline uint32_t times_x(uint32_t v) { return (v & 1) != 0 ? (v >> 1) ^ CRC32_POLYNOMIAL : v >> 1; }

inline uint32_t crc_step(const uint32_t* table, uint32_t c, uint8_t b) {
  return table[(c ^ b) & 0xFF] ^ (c >> 8);
}

// The table CRC of one run, on the pre- and post-inverted register.
uint32_t crc_run(const uint32_t* table, const uint8_t* bytes, uint32_t length, uint32_t c) {
  for (; length >= 4; length -= 4, bytes += 4) {
    c ^= uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
    c = table[c & 0xFF] ^ (c >> 8);
    c = table[c & 0xFF] ^ (c >> 8);
    c = table[c & 0xFF] ^ (c >> 8);
    c = table[c & 0xFF] ^ (c >> 8);
  }
  for (; length != 0; --length) c = crc_step(table, c, *bytes++);
  return c;
}

// a * b modulo the CRC polynomial.
uint32_t multiply_modulo(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t term = X_POWER_0; term != 0; term >>= 1) {
    if ((a & term) != 0) product ^= b;
    b = times_x(b);
  }
  return product;
}

// x^(8 * count) modulo the CRC polynomial: what `count` more bytes do to a CRC.
uint32_t byte_shift_operator(uint32_t count) {
  uint32_t result = X_POWER_0;
  for (uint32_t square = X_POWER_8; count != 0; count >>= 1) {
    if ((count & 1) != 0) result = multiply_modulo(result, square);
    square = multiply_modulo(square, square);
  }
  return result;
}

}  // namespace

void build_crc32_lookup() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = times_x(v);
    crc32_lookup[i] = v;
  }
}

uint32_t update_crc32(const uint8_t* bytes, uint32_t length, uint32_t previous) {
  const uint32_t* const table = crc32_lookup;
  if (length < INTERLEAVE_MIN) return ~crc_run(table, bytes, length, ~previous);

  // Four quarters at once: the CRC of a run of bytes is that of its first
  // part shifted over the rest, XOR the CRC of the rest.
  const uint32_t quarter = length / CHAINS;
  const uint8_t* p1 = bytes + quarter;
  const uint8_t* p2 = p1 + quarter;
  const uint8_t* p3 = p2 + quarter;
  uint32_t c0 = ~previous, c1 = ~0u, c2 = ~0u, c3 = ~0u;
  for (uint32_t i = 0; i < quarter; ++i) {
    c0 = crc_step(table, c0, bytes[i]);
    c1 = crc_step(table, c1, p1[i]);
    c2 = crc_step(table, c2, p2[i]);
    c3 = crc_step(table, c3, p3[i]);
  }
  c3 = crc_run(table, p3 + quarter, length - CHAINS * quarter, c3);
  const uint32_t shift = byte_shift_operator(quarter);
  const uint32_t last_shift = byte_shift_operator(length - 3 * quarter);
  uint32_t crc = multiply_modulo(~c0, shift) ^ ~c1;
  crc = multiply_modulo(crc, shift) ^ ~c2;
  return multiply_modulo(crc, last_shift) ^ ~c3;
}
