// Restoring shift-and-subtract division: at most 32 steps, no tables.

#include "tavro/divide.h"

namespace {

struct QuotientRemainder {
  uint32_t quotient;
  uint32_t remainder;
};

QuotientRemainder divide_unsigned(uint32_t n, uint32_t d) {
  if (d == 0) division_by_zero_trap();
  uint32_t quotient = 0;
  uint32_t remainder = 0;
  for (int bit = 31; bit >= 0; --bit) {
    // remainder < d here, so one more bit cannot overflow past 2*d - 1,
    // which still fits when d <= 2^31; for larger d the carry is caught below.
    const bool carry = (remainder & 0x80000000u) != 0;
    remainder = (remainder << 1) | ((n >> bit) & 1u);
    if (carry || remainder >= d) {
      remainder -= d;
      quotient |= 1u << bit;
    }
  }
  return {quotient, remainder};
}

uint64_t pack(uint32_t low, uint32_t high) {
  return static_cast<uint64_t>(high) << 32 | low;
}

uint32_t magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

}  // namespace

extern "C" {

[[noreturn]] void division_by_zero_trap() { report_division_by_zero(); }

uint64_t TAVRO_LIBC(__aeabi_uidivmod)(uint32_t numerator, uint32_t denominator) {
  const QuotientRemainder r = divide_unsigned(numerator, denominator);
  return pack(r.quotient, r.remainder);
}

uint32_t TAVRO_LIBC(__aeabi_uidiv)(uint32_t numerator, uint32_t denominator) {
  return divide_unsigned(numerator, denominator).quotient;
}

// Truncating division as in C: the remainder takes the numerator's sign.
int64_t TAVRO_LIBC(__aeabi_idivmod)(int32_t numerator, int32_t denominator) {
  const QuotientRemainder r = divide_unsigned(magnitude(numerator), magnitude(denominator));
  uint32_t q = r.quotient;
  uint32_t rem = r.remainder;
  if ((numerator < 0) != (denominator < 0)) q = 0u - q;
  if (numerator < 0) rem = 0u - rem;
  return static_cast<int64_t>(pack(q, rem));
}

int32_t TAVRO_LIBC(__aeabi_idiv)(int32_t numerator, int32_t denominator) {
  return static_cast<int32_t>(
      static_cast<uint32_t>(TAVRO_LIBC(__aeabi_idivmod)(numerator, denominator)));
}

}  // extern "C"
