// Software division against the C operators, including the values where a
// shift-subtract loop overflows (divisors above 2^31) and the signed corners.

#include <gtest/gtest.h>

#include <climits>
#include <csetjmp>
#include <cstdint>

#include "tavro/divide.h"

namespace {
// Set by setjmp in the test body and used by report_division_by_zero, so the jump is valid only
// while that test function is still running.
std::jmp_buf trap_return;
}

// The hook must not return into the division, so it jumps to the latest setjmp, which then yields
// 1 and skips reached = 1.
extern "C" [[noreturn]] void report_division_by_zero() { std::longjmp(trap_return, 1); }

namespace {

const uint32_t kUnsigned[] = {0, 1, 2, 3, 7, 10, 255, 0x7fffffff, 0x80000000, 0x80000001,
                              0xfffffffe, 0xffffffff, 123456789};
const int32_t kSigned[] = {0, 1, -1, 2, -2, 7, -7, 10, INT_MAX, INT_MIN, INT_MIN + 1, -123456};

TEST(Divide, UnsignedMatchesOperators) {
  for (uint32_t n : kUnsigned) {
    for (uint32_t d : kUnsigned) {
      if (d == 0) continue;
      // Quotient in the low word, remainder in the high word: 7 / 3 gives 0x0000000100000002.
      const uint64_t qr = tavro___aeabi_uidivmod(n, d);
      EXPECT_EQ(static_cast<uint32_t>(qr), n / d) << n << "/" << d;
      EXPECT_EQ(static_cast<uint32_t>(qr >> 32), n % d) << n << "%" << d;
      EXPECT_EQ(tavro___aeabi_uidiv(n, d), n / d);
    }
  }
}

TEST(Divide, SignedTruncatesTowardZero) {
  for (int32_t n : kSigned) {
    for (int32_t d : kSigned) {
      // INT_MIN / -1 would be 2^31, beyond int32_t, so the reference operators are undefined
      // there.
      if (d == 0 || (n == INT_MIN && d == -1)) continue;
      const uint64_t qr = static_cast<uint64_t>(tavro___aeabi_idivmod(n, d));
      EXPECT_EQ(static_cast<int32_t>(qr), n / d) << n << "/" << d;
      EXPECT_EQ(static_cast<int32_t>(qr >> 32), n % d) << n << "%" << d;
      EXPECT_EQ(tavro___aeabi_idiv(n, d), n / d);
    }
  }
}

TEST(Divide, ZeroDivisorEndsInTheReport) {
  // Without volatile, a local changed between setjmp and longjmp would have an indeterminate value
  // afterwards.
  volatile int reached = 0;
  if (setjmp(trap_return) == 0) {
    tavro___aeabi_uidiv(5, 0);
    reached = 1;
  }
  EXPECT_EQ(reached, 0);
  if (setjmp(trap_return) == 0) {
    tavro___aeabi_idivmod(-5, 0);
    reached = 1;
  }
  EXPECT_EQ(reached, 0);
}

}  // namespace
