// Console output (UTF-8 to UTF-16 in chunks) and the levelled log, on the
// fake firmware's captured ConOut.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/log/console.h"
#include "uefi/log/log.h"
#include "uefi/testing/fake_firmware.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  // log_message() filters by the global log level, which the level cases change.
  void SetUp() override { boot_options = BootOptions{}; }
  void TearDown() override { boot_options = BootOptions{}; }
  fake::FakeFirmware firmware;
};

TEST_F(ConsoleTest, Utf8Decoding) {
  struct Case {
    std::string bytes;
    std::u16string units;
  };
  // Valid sequences become UTF-16, with a surrogate pair above U+FFFF. When a sequence is
  // malformed each byte becomes a unit of the same value, so C3 28 gives U+00C3 U+0028 and no
  // input byte is lost. A newline gains a carriage return.
  const Case cases[] = {
      {"a\nb", u"a\r\nb"},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"\xC3\x28", u"\u00C3\u0028"},                      // continuation missing
      {"\xC0\xAF", u"\u00C0\u00AF"},                      // overlong
      {"\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},            // overlong, 3 bytes
      {"\xED\xA0\x80", u"\u00ED\u00A0\u0080"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},  // above U+10FFFF
      {"\x80", u"\u0080"},                                // stray continuation
      {"\xF8\x88\x80\x80\x80", u"\u00F8\u0088\u0080\u0080\u0080"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"x\xE2\x82", u"x\u00E2\u0082"},  // cut short by the NUL
  };
  for (const Case& c : cases) {
    firmware.clear_console();
    console_write_utf8(c.bytes.c_str());
    EXPECT_EQ(firmware.console(), c.units) << c.bytes;
  }
  // The console is cleared for every case, so this looks at the last one: its three units went out
  // in one call.
  ASSERT_EQ(firmware.console_writes().size(), 1u);
}

TEST_F(ConsoleTest, EmptyTextWritesNothing) {
  console_write_utf8("");
  EXPECT_EQ(firmware.calls("ConOut.OutputString"), 0u);
}

TEST_F(ConsoleTest, ChunksOfAtMost127Units) {
  console_write_utf8(std::string(300, 'a').c_str());
  std::vector<size_t> sizes;
  for (const auto& chunk : firmware.console_writes()) sizes.push_back(chunk.size());
  // A chunk is sent once fewer than two of the 127 units are free, because the next character may
  // need two. Single units therefore stop at 126: 300 = 126 + 126 + 48.
  EXPECT_EQ(sizes, (std::vector<size_t>{126, 126, 48}));

  firmware.clear_console();
  // After 125 units there is still room for the pair, which fills the chunk to 127 and is never
  // split. The newline below does the same as CR and LF.
  console_write_utf8((std::string(125, 'a') + "\xF0\x9F\x98\x80" + "tail").c_str());
  ASSERT_EQ(firmware.console_writes().size(), 2u);
  EXPECT_EQ(firmware.console_writes()[0].size(), 127u);
  EXPECT_EQ(firmware.console_writes()[1], u"tail");

  firmware.clear_console();
  const std::string lines = std::string(125, 'a') + "\n" + "b";
  console_write_utf8(lines.c_str());
  EXPECT_EQ(firmware.console_writes()[0].size(), 127u);
  EXPECT_EQ(firmware.console(), std::u16string(125, u'a') + u"\r\nb");
}

TEST_F(ConsoleTest, LevelsAndPrefix) {
  struct Case {
    int32_t log_level;
    const char* format;
    std::string shown;  // empty: filtered out
  };
  // A message with a level is shown when the level is below log_level: level 0 appears at 1 and
  // not at 0. Plain text and continuations are shown unless log_level is negative. Only a
  // recognised level digit adds the prefix; an unknown header is printed as it stands.
  const Case cases[] = {
      {7, log_debug "DEBUG: d\n", ""},
      {7, log_info "i\n", "EFI stub: i\r\n"},
      {7, log_error "ERROR: e\n", "EFI stub: ERROR: e\r\n"},
      {4, log_info "i\n", ""},
      {4, log_warning "WARNING: w\n", ""},
      {4, log_error "ERROR: e\n", "EFI stub: ERROR: e\r\n"},
      {4, "plain\n", "plain\r\n"},
      {10, log_debug "DEBUG: d\n", "EFI stub: DEBUG: d\r\n"},
      {1, "\x01" "0zero", "EFI stub: zero"},
      {0, "\x01" "0zero", ""},
      {0, "plain", "plain"},
      {0, log_continuation "more", "more"},
      {-1, "plain", ""},
      {-1, log_continuation "more", ""},
      {-1, log_error "ERROR: e", ""},
      {7, "\x01" "xabc", "\x01xabc"},
      {7, log_continuation "abc", "abc"},
      {7, "\x01", "\x01"},
  };
  for (const Case& c : cases) {
    firmware.clear_console();
    boot_options.log_level = c.log_level;
    const int32_t result = log_message(c.format);
    EXPECT_EQ(firmware.console_utf8(), c.shown) << c.format << " at " << c.log_level;
    if (c.shown.empty()) {
      EXPECT_EQ(result, 0);
    }
  }
}

TEST_F(ConsoleTest, ReturnsFormattedLength) {
  // Counts "42-x" and its newline, but neither the prefix nor the added carriage return.
  EXPECT_EQ(log_message(log_info "%d-%s\n", 42, "x"), 5);
  EXPECT_EQ(firmware.console_utf8(), "EFI stub: 42-x\r\n");
}

TEST_F(ConsoleTest, LongMessagesAreCutAndMarked) {
  const std::string exact(255, 'e');
  EXPECT_EQ(log_message(log_info "%s", exact.c_str()), 255);
  EXPECT_EQ(firmware.console_utf8(), "EFI stub: " + exact);

  firmware.clear_console();
  const std::string over(256, 'o');
  // The limit is 255 formatted characters. At 256 the first 255 are still printed, the marker
  // supplies the line end, and -1 replaces the length.
  EXPECT_EQ(log_message(log_info "%s", over.c_str()), -1);
  EXPECT_EQ(firmware.console_utf8(),
            "EFI stub: " + std::string(255, 'o') + "[Message truncated]\r\n");
}

}  // namespace
