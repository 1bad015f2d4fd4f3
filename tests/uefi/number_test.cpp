// Numbers and lists of option values, and the byte classes under them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/cmdline/character_class.h"
#include "uefi/cmdline/number.h"

namespace {

TEST(CharacterClassTable, MatchesTheClassRanges) {
  struct Range {
    int first, last;
    uint8_t bits;
  };
  const Range ranges[] = {
      {0x00, 0x08, 0x08}, {0x09, 0x0D, 0x28}, {0x0E, 0x1F, 0x08}, {0x20, 0x20, 0xA0},
      {0x21, 0x2F, 0x10}, {0x30, 0x39, 0x04}, {0x3A, 0x40, 0x10}, {0x41, 0x46, 0x41},
      {0x47, 0x5A, 0x01}, {0x5B, 0x60, 0x10}, {0x61, 0x66, 0x42}, {0x67, 0x7A, 0x02},
      {0x7B, 0x7E, 0x10}, {0x7F, 0x7F, 0x08}, {0x80, 0x9F, 0x00}, {0xA0, 0xA0, 0xA0},
      {0xA1, 0xBF, 0x10}, {0xC0, 0xD6, 0x01}, {0xD7, 0xD7, 0x10}, {0xD8, 0xDE, 0x01},
      {0xDF, 0xF6, 0x02}, {0xF7, 0xF7, 0x10}, {0xF8, 0xFF, 0x02},
  };
  int next = 0;
  for (const Range& r : ranges) {
    ASSERT_EQ(r.first, next);
    for (int b = r.first; b <= r.last; ++b) EXPECT_EQ(CharacterClassTable[b], r.bits) << b;
    next = r.last + 1;
  }
  EXPECT_EQ(next, 256);
}

struct Parsed {
  uint64_t value;
  ptrdiff_t end;
  bool operator==(const Parsed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Parsed& p) {
  return out << p.value << " ending at " << p.end;
}

Parsed unsigned_of(const char* text, uint32_t base) {
  const char* end = nullptr;
  const uint64_t value = parse_unsigned(text, &end, base);
  return Parsed{value, end - text};
}

TEST(ParseUnsigned, Bases) {
  EXPECT_EQ(unsigned_of("0x1f", 0), (Parsed{31, 4}));
  EXPECT_EQ(unsigned_of("0X1F", 0), (Parsed{31, 4}));
  EXPECT_EQ(unsigned_of("017", 0), (Parsed{15, 3}));
  EXPECT_EQ(unsigned_of("019", 0), (Parsed{1, 2}));
  EXPECT_EQ(unsigned_of("0x", 0), (Parsed{0, 1}));
  EXPECT_EQ(unsigned_of("0xg", 0), (Parsed{0, 1}));
  EXPECT_EQ(unsigned_of("9", 0), (Parsed{9, 1}));
  EXPECT_EQ(unsigned_of("", 0), (Parsed{0, 0}));
  EXPECT_EQ(unsigned_of("0xg", 16), (Parsed{0, 2}));
  EXPECT_EQ(unsigned_of("1f", 16), (Parsed{31, 2}));
  EXPECT_EQ(unsigned_of("FFz", 16), (Parsed{255, 2}));
  EXPECT_EQ(unsigned_of("ff", 10), (Parsed{0, 0}));
  EXPECT_EQ(unsigned_of("0x12", 10), (Parsed{0, 1}));
  EXPECT_EQ(unsigned_of("18446744073709551615", 10), (Parsed{~0ull, 20}));
  EXPECT_EQ(unsigned_of("18446744073709551616", 10), (Parsed{0, 20}));
  EXPECT_EQ(unsigned_of("-5", 10), (Parsed{0, 0}));
  EXPECT_EQ(unsigned_of(" 5", 10), (Parsed{0, 0}));
  EXPECT_EQ(unsigned_of("zz", 36), (Parsed{0, 0}));  // letters beyond 'f' are no digits
  EXPECT_EQ(unsigned_of("fg", 36), (Parsed{15, 1}));
  EXPECT_EQ(parse_unsigned("12", nullptr, 10), 12u);
}

TEST(ParseSigned, Sign) {
  const char* end;
  EXPECT_EQ(parse_signed("-5", nullptr, 0), -5);
  EXPECT_EQ(parse_signed("-0x10", nullptr, 0), -16);
  const char* text = "--5";
  EXPECT_EQ(parse_signed(text, &end, 0), 0);
  EXPECT_EQ(end, text + 1);
  EXPECT_EQ(parse_signed("4294967295", nullptr, 10), -1);
}

TEST(TakeListInteger, Results) {
  struct Case {
    const char* text;
    int result;
    int32_t value;
    ptrdiff_t cursor;
  };
  const Case cases[] = {
      {"12,3", 2, 12, 3}, {"12-15", 3, 12, 2}, {"x", 0, 0, 0},
      {"7 ", 1, 7, 1},    {"-8,", 2, -8, 3},   {"0x10", 1, 16, 4},
  };
  for (const Case& c : cases) {
    const char* cursor = c.text;
    int32_t value = 99;
    EXPECT_EQ(take_list_integer(&cursor, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(cursor - c.text, c.cursor) << c.text;
  }
  const char* at_end = "";
  int32_t value = 99;
  EXPECT_EQ(take_list_integer(&at_end, &value), 0);
  EXPECT_EQ(value, 99);
  const char* none = nullptr;
  EXPECT_EQ(take_list_integer(&none, nullptr), 0);
}

TEST(TakeIntegerList, RangesAndLimits) {
  std::vector<int32_t> values(10, -1);
  take_integer_list("1,2,5-8,9", 10, values.data());
  EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + 8),
            (std::vector<int32_t>{7, 1, 2, 5, 6, 7, 8, 9}));

  values.assign(10, -1);
  const char* text = "8-5,1";
  EXPECT_EQ(take_integer_list(text, 10, values.data()), text + 1);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], 8);

  // The array bounds every store, ranges included.
  values.assign(10, -1);
  take_integer_list("1-100", 4, values.data());
  EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + 5),
            (std::vector<int32_t>{3, 1, 2, 3, -1}));
  values.assign(10, -1);
  take_integer_list("4-4,9", 10, values.data());
  EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + 3),
            (std::vector<int32_t>{2, 4, 9}));
  values.assign(10, -1);
  take_integer_list("1,2,3", 0, values.data());
  EXPECT_EQ(values[0], -1);
}

TEST(ParseSizeSuffix, Shifts) {
  struct Case {
    const char* text;
    uint64_t value;
    ptrdiff_t end;
  };
  const Case cases[] = {
      {"4K", 4096, 2},       {"4k", 4096, 2},          {"2E", 1ull << 61, 2},
      {"0x10M", 16 << 20, 5}, {"3x", 3, 1},            {"1g", 1ull << 30, 2},
      {"1T", 1ull << 40, 2}, {"1p", 1ull << 50, 2},    {"7", 7, 1},
  };
  for (const Case& c : cases) {
    const char* end;
    EXPECT_EQ(parse_size_suffix(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end - c.text, c.end) << c.text;
  }
}

}  // namespace
