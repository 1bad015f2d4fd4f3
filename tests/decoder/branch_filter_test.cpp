// BCJ-ARM decoding of branch-with-link words.

#include <gtest/gtest.h>

#include "decoder/branch_filter.h"
#include "tests/decoder/decoder_support.h"

namespace decoder_test {
namespace {

// Feeds hand-made ARM words to convert_arm_branches at a chosen filter position and compares the
// buffer afterwards, since the conversion happens in place and the return value only counts the
// bytes handled. Words whose top byte is 0xEB change; the BLX and conditional cases expect their
// input back.
struct WordCase {
  const char* name;
  uint32_t position;  // offset of the word in the block's data
  Bytes in;
  Bytes out;
};

TEST(ConvertArmBranches, TurnsAbsoluteTargetsBackIntoOffsets) {
  const WordCase cases[] = {
      {"offset 0", 0, {0x02, 0x00, 0x00, 0xEB}, {0x00, 0x00, 0x00, 0xEB}},
      {"offset 0x100", 0x100, {0x47, 0x00, 0x00, 0xEB}, {0x05, 0x00, 0x00, 0xEB}},
      {"backward", 16, {0x00, 0x00, 0x00, 0xEB}, {0xFA, 0xFF, 0xFF, 0xEB}},
      {"BLX", 0, {0x02, 0x00, 0x00, 0xFA}, {0x02, 0x00, 0x00, 0xFA}},
      {"BLX with H", 0, {0x02, 0x00, 0x00, 0xFB}, {0x02, 0x00, 0x00, 0xFB}},
      {"conditional BL", 0, {0x02, 0x00, 0x00, 0x0B}, {0x02, 0x00, 0x00, 0x0B}},
  };
  for (const WordCase& c : cases) {
    BranchFilterState filter{};
    // Targets count from 8 bytes past the word: at 0x100, 0x47 * 4 = 284, and 284 - (256 + 8) =
    // 20, stored as 5.
    filter.position = c.position;
    Bytes bytes = c.in;
    EXPECT_EQ(convert_arm_branches(filter, bytes.data(), 4), 4u) << c.name;
    EXPECT_EQ(bytes, c.out) << c.name;
  }
}

TEST(ConvertArmBranches, WalksWholeWordsOnly) {
  BranchFilterState filter{};
  Bytes bytes = {0x02, 0x00, 0x00, 0xEB, 0x02, 0x00, 0x00, 0xEB, 0x03, 0x00, 0x00};
  EXPECT_EQ(convert_arm_branches(filter, bytes.data(), 3), 0u);
  EXPECT_EQ(convert_arm_branches(filter, bytes.data(), 11), 8u);
  // The second word sits at offset 4, so 2 * 4 - (4 + 8) = -4, stored as -1 or 0xFFFFFF.
  const Bytes expected = {0x00, 0x00, 0x00, 0xEB, 0xFF, 0xFF, 0xFF, 0xEB, 0x03, 0x00, 0x00};
  EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace decoder_test
