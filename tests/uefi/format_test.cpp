// The bounded formatter: against the C library where the two agree, and the
// cases where this formatter's own rules differ.

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <random>
#include <string>

#include "uefi/format/format.h"

namespace {

struct Result {
  std::string text;
  int32_t count;
  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Result& r) {
  return out << '"' << r.text << "\" (" << r.count << ")";
}

template <typename... Args>
Result format(const char* f, Args... args) {
  char buffer[256];
  const int32_t count = format_bounded_args(buffer, sizeof buffer, f, args...);
  return Result{buffer, count};
}

template <typename... Args>
void expect_like_snprintf(const std::string& f, Args... args) {
  char ours[160];
  char theirs[160];
  const int32_t n = format_bounded_args(ours, sizeof ours, f.c_str(), args...);
  const int m = snprintf(theirs, sizeof theirs, f.c_str(), args...);
  ASSERT_EQ(n, m) << f;
  ASSERT_STREQ(ours, theirs) << f;
}

TEST(FormatBounded, AgreesWithSnprintfOnTheCommonSubset) {
  const char* const lengths[] = {"", "h", "hh", "ll"};
  const char* const widths[] = {"", "1", "7", "22", "*"};
  const char* const precisions[] = {"", ".", ".0", ".3", ".25", ".*"};
  const char* const flag_sets[] = {"", "-", "+", " ", "0", "-0", "+ ", "0+", "#"};
  const int star_values[] = {-9, 0, 4};
  std::mt19937_64 random(7);
  std::vector<long long> values = {0, 1, -1, 7, 42, 255, -32768, 65535, 0x7FFFFFFF,
                                   -0x7FFFFFFF - 1, 1000000007, 0xFFFFFFFFll,
                                   0x7FFFFFFFFFFFFFFFll, -0x7FFFFFFFFFFFFFFFll - 1};
  for (int i = 0; i < 12; ++i) values.push_back(static_cast<long long>(random()));

  for (const char conversion : std::string("diuoxX")) {
    for (const char* length : lengths) {
      for (const char* flags : flag_sets) {
        const bool alternate = flags[0] == '#';
        // '#' is undefined for decimal conversions in C.
        if (alternate && (conversion == 'd' || conversion == 'i' || conversion == 'u')) continue;
        for (const char* width : widths) {
          for (const char* precision : precisions) {
            const std::string f =
                std::string("[%") + flags + width + precision + length + conversion + "]";
            const bool star_width = width[0] == '*';
            const bool star_precision = std::string(precision) == ".*";
            for (const long long value : values) {
              // "%#x" of 0 is "0x0" here and "0" in C.
              const std::string l = length;
              const unsigned long long converted =
                  l == "ll" ? value : l == "h" ? uint16_t(value) : l == "hh" ? uint8_t(value)
                                                                 : uint32_t(value);
              if (alternate && conversion != 'o' && converted == 0) continue;
              for (const int star : star_values) {
                if (std::string(length) == "ll") {
                  if (star_width && star_precision) expect_like_snprintf(f, star, star, value);
                  else if (star_width || star_precision) expect_like_snprintf(f, star, value);
                  else expect_like_snprintf(f, value);
                } else {
                  const int v = static_cast<int>(value);
                  if (star_width && star_precision) expect_like_snprintf(f, star, star, v);
                  else if (star_width || star_precision) expect_like_snprintf(f, star, v);
                  else expect_like_snprintf(f, v);
                }
                if (!star_width && !star_precision) break;
              }
            }
          }
        }
      }
    }
  }
}

TEST(FormatBounded, StringsAndCharactersAgreeWithSnprintf) {
  for (const char* f : {"%s", "%8s", "%-8s", "%.2s", "%5.1s", "%-*s", "%.*s", "%c", "%4c",
                        "%-4c", "x%%y%s"}) {
    if (std::string(f).find('*') != std::string::npos) {
      expect_like_snprintf(f, 6, "hello");
      expect_like_snprintf(f, -3, "hello");
    } else if (std::string(f).find('c') != std::string::npos) {
      expect_like_snprintf(f, 'A');
    } else {
      expect_like_snprintf(f, "hello");
      expect_like_snprintf(f, "");
    }
  }
}

TEST(FormatBounded, OwnRules) {
  EXPECT_EQ(format("a%qb"), (Result{"a", 1}));
  EXPECT_EQ(format("a%"), (Result{"a", 1}));
  EXPECT_EQ(format("%5%x"), (Result{"", 0}));
  EXPECT_EQ(format("%hlx", 5), (Result{"", 0}));
  EXPECT_EQ(format("%lhx", 5), (Result{"", 0}));
  EXPECT_EQ(format("%#x", 0), (Result{"0x0", 3}));
  EXPECT_EQ(format("%#.0x", 0), (Result{"", 0}));
  EXPECT_EQ(format("%.0x", 0), (Result{"", 0}));
  EXPECT_EQ(format("%#o", 8), (Result{"010", 3}));
  EXPECT_EQ(format("%#o", 0), (Result{"0", 1}));
  EXPECT_EQ(format("%#.5o", 8), (Result{"00010", 5}));
  EXPECT_EQ(format("%#06x", 255), (Result{"0x00ff", 6}));
  EXPECT_EQ(format("%#6x", 255), (Result{"  0xff", 6}));
  EXPECT_EQ(format("%#-6x", 255), (Result{"0xff  ", 6}));
  EXPECT_EQ(format("%#X", 255), (Result{"0XFF", 4}));
  EXPECT_EQ(format("%05d", -42), (Result{"-0042", 5}));
  EXPECT_EQ(format("%05.3d", 7), (Result{"  007", 5}));
  EXPECT_EQ(format("%-05d", 42), (Result{"42   ", 5}));
  EXPECT_EQ(format("%+ d", 5), (Result{"+5", 2}));
  EXPECT_EQ(format("% +d", 5), (Result{"+5", 2}));
  EXPECT_EQ(format("%.0d", 0), (Result{"", 0}));
  EXPECT_EQ(format("%.d", 5), (Result{"5", 1}));
  EXPECT_EQ(format("%*d", -6, 42), (Result{"42    ", 6}));
  EXPECT_EQ(format("%.*d", -1, 42), (Result{"42", 2}));
  EXPECT_EQ(format("%0*d", 6, 42), (Result{"000042", 6}));
  EXPECT_EQ(format("%0.*d", -1, 42), (Result{"42", 2}));
  EXPECT_EQ(format("%0*.*d", 5, -1, 42), (Result{"00042", 5}));
  EXPECT_EQ(format("%hd", 0x18000), (Result{"-32768", 6}));
  EXPECT_EQ(format("%hhd", 0x1FF), (Result{"-1", 2}));
  EXPECT_EQ(format("%hhu", 0x1FF), (Result{"255", 3}));
  EXPECT_EQ(format("%ld", 0xFFFFFFFFu), (Result{"-1", 2}));
  EXPECT_EQ(format("%lx", 0xABCDEF01u), (Result{"abcdef01", 8}));
  EXPECT_EQ(format("%llu", ~0ull), (Result{"18446744073709551615", 20}));
  EXPECT_EQ(format("%llu", 10000000000000000000ull), (Result{"10000000000000000000", 20}));
  EXPECT_EQ(format("%llo", ~0ull), (Result{"1777777777777777777777", 22}));
  EXPECT_EQ(format("%lld", -0x7FFFFFFFFFFFFFFFll - 1), (Result{"-9223372036854775808", 20}));
  EXPECT_EQ(format("%p", reinterpret_cast<void*>(0x1234)), (Result{"00001234", 8}));
  EXPECT_EQ(format("%#p", reinterpret_cast<void*>(0x1234)), (Result{"0x00001234", 10}));
  EXPECT_EQ(format("%.2p", reinterpret_cast<void*>(0x1234)), (Result{"1234", 4}));
  EXPECT_EQ(format("%012p", reinterpret_cast<void*>(0xAB)), (Result{"0000000000ab", 12}));
  EXPECT_EQ(format("%+p", reinterpret_cast<void*>(5)), (Result{"00000005", 8}));
  EXPECT_EQ(format("%05c", 'A'), (Result{"    A", 5}));
  EXPECT_EQ(format("%05s", "ab"), (Result{"   ab", 5}));
  EXPECT_EQ(format("%.0c", 'A'), (Result{"A", 1}));
  EXPECT_EQ(format("%s", static_cast<const char*>(nullptr)), (Result{"(null)", 6}));
  EXPECT_EQ(format("%.5s", static_cast<const char*>(nullptr)), (Result{"", 0}));
  EXPECT_EQ(format("%.4ls", static_cast<const char16_t*>(nullptr)), (Result{"", 0}));
  EXPECT_EQ(format("%.6s", static_cast<const char*>(nullptr)), (Result{"(null)", 6}));
  EXPECT_EQ(format("%8s|", static_cast<const char*>(nullptr)), (Result{"  (null)|", 9}));
  // An unknown conversion takes no argument: the second %d is never reached.
  EXPECT_EQ(format("%d%y%d", 1, 2), (Result{"1", 1}));
}

TEST(FormatBounded, NulCharacterIsStoredAndCounted) {
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(format_bounded_args(buffer, sizeof buffer, "a%cb", 0), 3);
  EXPECT_EQ(std::string(buffer, 4), std::string("a\0b\0", 4));
}

TEST(FormatBounded, Utf16Strings) {
  const char16_t mixed[] = {0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
  EXPECT_EQ(format("%ls", mixed), (Result{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9}));
  const char16_t h_e_euro[] = {'h', 0xE9, 0x20AC, 0};
  EXPECT_EQ(format("%.5ls", h_e_euro), (Result{"h\xC3\xA9", 3}));
  const char16_t smiley[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(format("%.3ls", smiley), (Result{"", 0}));
  EXPECT_EQ(format("%.4ls", smiley), (Result{"\xF0\x9F\x98\x80", 4}));
  const char16_t lone[] = {0x41, 0xD800, 0x42, 0};
  EXPECT_EQ(format("%ls", lone), (Result{"A\xEF\xBF\xBD" "B", 5}));
  EXPECT_EQ(format("%.4ls", lone), (Result{"A", 1}));
  const char16_t high_b[] = {0xD800, 0x42, 0};
  EXPECT_EQ(format("%.4ls", high_b), (Result{"\xEF\xBF\xBD" "B", 4}));
  EXPECT_EQ(format("%.3ls", high_b), (Result{"", 0}));
  const char16_t low_first[] = {0xDC00, 0xD800, 0};
  EXPECT_EQ(format("%ls", low_first), (Result{"\xEF\xBF\xBD\xEF\xBF\xBD", 6}));
  EXPECT_EQ(format("%lc", 0xD800), (Result{"\xEF\xBF\xBD", 3}));
  EXPECT_EQ(format("%lc", 0xDC00), (Result{"\xEF\xBF\xBD", 3}));
  EXPECT_EQ(format("[%lc]", 0), (Result{"[]", 2}));
  EXPECT_EQ(format("%lc", 0x10041), (Result{"A", 1}));  // the low 16 bits
  const char16_t h_e[] = {'h', 0xE9, 0};
  EXPECT_EQ(format("%8ls", h_e), (Result{"     h\xC3\xA9", 8}));
  EXPECT_EQ(format("%-4ls|", h_e), (Result{"h\xC3\xA9 |", 5}));
}

TEST(FormatBounded, BufferBounds) {
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(format_bounded_args(buffer, 4, "abcdef"), 6);
  EXPECT_EQ(std::string(buffer, 5), std::string("abc\0x", 5));
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(format_bounded_args(buffer, 0, "abcdef"), 6);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(format_bounded_args(buffer, 1, "abcdef"), 6);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0x", 2));

  // A multi-byte character is stored whole with room for one more byte, or
  // a NUL takes its first place.
  const char16_t ab_euro[] = {'a', 'b', 0x20AC, 0};
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(format_bounded_args(buffer, 5, "%ls", ab_euro), 5);
  EXPECT_EQ(std::string(buffer, 6), std::string("ab\0x\0x", 6));
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(format_bounded_args(buffer, 6, "%ls", ab_euro), 5);
  EXPECT_EQ(std::string(buffer, 7), std::string("ab\xE2\x82\xAC\0x", 7));
  memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(format_bounded_args(buffer, 4, "%s", "ab\xE2\x82\xAC"), 5);
  EXPECT_EQ(std::string(buffer, 5), std::string("ab\xE2\0x", 5));
}

TEST(FormatBounded, HugeWidthsAreCountedWithoutWritingPastTheBuffer) {
  char buffer[4];
  EXPECT_EQ(format_bounded_args(buffer, sizeof buffer, "%2000000000d", 1), 2000000000);
  EXPECT_STREQ(buffer, "   ");
  // Beyond what the count can hold it stays at the largest signed value.
  EXPECT_EQ(format_bounded_args(buffer, sizeof buffer, "%2000000000d%2000000000d", 1, 2),
            0x7FFFFFFF);
  EXPECT_EQ(format_bounded_args(buffer, sizeof buffer, "%.2000000000d", 1), 2000000000);
  EXPECT_STREQ(buffer, "000");
  // A width in digits is a count, never negative: 2^31 and more still pad
  // on the left; only the digits wrap modulo 2^32.
  struct {
    const char* format;
    int32_t count;
    const char* stored;
  } const digit_widths[] = {
      {"%2147483647d", 0x7FFFFFFF, "   "},
      {"%2147483648d", 0x7FFFFFFF, "   "},
      {"%4294967295d", 0x7FFFFFFF, "   "},
      {"%4294967298d", 2, " 1"},
      {"%-2147483648d", 0x7FFFFFFF, "1  "},
  };
  for (const auto& c : digit_widths) {
    EXPECT_EQ(format_bounded_args(buffer, sizeof buffer, c.format, 1), c.count) << c.format;
    EXPECT_STREQ(buffer, c.stored) << c.format;
  }
}

int32_t read_field(const char* text, int* consumed, ...) {
  va_list args;
  va_start(args, consumed);
  va_list cursor;
  va_copy(cursor, args);
  const char* f = text;
  const int32_t value = read_field_number(&f, &cursor);
  *consumed = static_cast<int>(f - text);
  va_end(cursor);
  va_end(args);
  return value;
}

TEST(FormatBounded, ReadFieldNumber) {
  int consumed;
  EXPECT_EQ(read_field("123x", &consumed), 123);
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(read_field("*x", &consumed, -17), -17);
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(read_field("x", &consumed), 0);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(read_field("4294967297", &consumed), 1);  // modulo 2^32
  EXPECT_EQ(consumed, 10);
}

TEST(FormatBounded, FourDigitGroups) {
  char area[5] = {};
  for (uint32_t v = 0; v < 10000; ++v) {
    write_four_digits(area + 4, v);
    char expected[8];
    snprintf(expected, sizeof expected, "%04u", v);
    ASSERT_STREQ(area, expected);
  }
  // The multiply-shift quotient holds over the whole range the digit
  // conversion uses (its largest partial sum is 1,125,520,955).
  for (uint64_t v = 0; v < 1128869999; v += 9973) {
    const uint32_t x = static_cast<uint32_t>(v);
    ASSERT_EQ(write_low_four_digits(area + 4, x), x / 10000) << x;
    ASSERT_EQ(std::stoul(area), x % 10000);
  }
  EXPECT_EQ(write_low_four_digits(area + 4, 1128869998), 112886u);
  EXPECT_STREQ(area, "9998");
}

}  // namespace
