// The freestanding routines against the C library, over edge cases that
// break naive versions: empty inputs, overlap both ways, bytes above 0x7f.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tavro/string.h"

namespace {

// C fixes only the sign of a comparison result, not its size, so both sides are reduced to -1, 0
// or 1 before they are compared.
int sign(int v) { return (v > 0) - (v < 0); }

const char* const kStrings[] = {"", "a", "abc", "abd", "ab", "\xff", "\x80z", "hello world", "llo"};

TEST(StringRoutines, CompareAndLengthMatchLibc) {
  for (const char* a : kStrings) {
    EXPECT_EQ(tavro_strlen(a), strlen(a)) << a;
    for (size_t max : {0u, 1u, 2u, 100u}) EXPECT_EQ(tavro_strnlen(a, max), strnlen(a, max));
    for (const char* b : kStrings) {
      EXPECT_EQ(sign(tavro_strcmp(a, b)), sign(strcmp(a, b))) << a << " " << b;
      for (size_t n : {0u, 1u, 2u, 3u, 50u}) {
        EXPECT_EQ(sign(tavro_strncmp(a, b, n)), sign(strncmp(a, b, n))) << a << " " << b << n;
        // memcmp does not stop at a terminator, so the length is capped at the shorter string plus
        // its NUL: "ab" against "abc" with n = 50 compares 3 bytes and stays inside both arrays.
        const size_t len = std::min(n, std::min(strlen(a), strlen(b)) + 1);
        EXPECT_EQ(sign(tavro_memcmp(a, b, len)), sign(memcmp(a, b, len)));
      }
      EXPECT_EQ(tavro_strstr(a, b), strstr(a, b)) << a << " in " << b;
    }
    // The searches narrow c to a byte first, so 0x180 must find the 0x80 that starts "\x80z", and
    // 0 must find the terminator.
    for (int c : {0, int{'a'}, int{'l'}, int{'z'}, 0xff, 0x80 + 256}) {
      EXPECT_EQ(tavro_strchr(a, c), strchr(a, c));
      EXPECT_EQ(tavro_strrchr(a, c), strrchr(a, c));
      EXPECT_EQ(tavro_memchr(a, c, strlen(a) + 1), memchr(a, c, strlen(a) + 1));
    }
  }
}

TEST(StringRoutines, CopiesAndFillsEveryAlignment) {
  std::vector<unsigned char> src(64);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
  for (size_t so = 0; so < 4; ++so) {
    for (size_t dofs = 0; dofs < 4; ++dofs) {
      for (size_t n : {0u, 1u, 3u, 4u, 5u, 17u, 40u}) {
        // Whole buffers are compared, so a byte written before or after the target shows up
        // against the 0xee filler.
        std::vector<unsigned char> a(64, 0xee), b(64, 0xee);
        EXPECT_EQ(tavro_memcpy(a.data() + dofs, src.data() + so, n), a.data() + dofs);
        memcpy(b.data() + dofs, src.data() + so, n);
        EXPECT_EQ(a, b) << so << " " << dofs << " " << n;
        // Only the low byte, 0xa5, may be stored.
        EXPECT_EQ(tavro_memset(a.data() + dofs, 0x1a5, n), a.data() + dofs);
        memset(b.data() + dofs, 0x1a5, n);
        EXPECT_EQ(a, b);
      }
    }
  }
}

TEST(StringRoutines, MoveHandlesOverlapBothWays) {
  // With n = 30 and shift 9, bytes 20..49 move to 29..58: the ranges overlap and still fit the
  // 64-byte buffer.
  for (int shift : {-9, -4, -1, 0, 1, 4, 9}) {
    for (size_t n : {0u, 1u, 8u, 30u}) {
      std::vector<unsigned char> a(64), b(64);
      for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<unsigned char>(i);
      EXPECT_EQ(tavro_memmove(a.data() + 20 + shift, a.data() + 20, n), a.data() + 20 + shift);
      memmove(b.data() + 20 + shift, b.data() + 20, n);
      EXPECT_EQ(a, b) << shift << " " << n;
    }
  }
}

}  // namespace
