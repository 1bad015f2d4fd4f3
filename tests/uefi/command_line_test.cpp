// The command line from the load options, and the boot options read from it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/cmdline/video_request.h"
#include "uefi/testing/fake_firmware.h"

namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  // The parser writes its results into these two globals, so a test would otherwise see the
  // options of the one before.
  void SetUp() override {
    boot_options = BootOptions{};
    video_request = VideoRequest{};
  }
  void TearDown() override { SetUp(); }

  // The command line for the options, or "<null>"; size as written.
  std::string convert(int32_t* size) {
    // The caller owns the returned pool block. Its size must equal the size written, terminator
    // included: "abc" takes a block of 4 bytes.
    char* line = load_options_to_utf8(firmware.loaded_image(), size);
    if (line == nullptr) return "<null>";
    const auto& blocks = firmware.pool_blocks();
    EXPECT_EQ(blocks.at(line).size, static_cast<size_t>(*size));
    EXPECT_EQ(blocks.at(line).type, EfiLoaderData);
    // The text is copied out before FreePool, since the line must not be read afterwards.
    std::string text(line);
    firmware.table()->BootServices->FreePool(line);
    return text;
  }

  fake::FakeFirmware firmware;
};

// The text ends at the first newline or NUL and may take 1023 bytes of UTF-8. A longer line is cut
// back to the last blank outside quotes that fits, so that no argument is split; without such a
// blank nothing is kept.
TEST_F(CommandLineTest, LoadOptionsConversion) {
  // The euro sign takes three bytes: after 1020 letters the text is exactly 1023 bytes and fits,
  // after 1021 it is 1024 and, having no blank, becomes empty.
  const std::u16string a1020(1020, u'a');
  struct Case {
    // A high surrogate in the very last unit is dropped, while an unpaired surrogate anywhere
    // else, or a low one at the end, becomes the three bytes of U+FFFD. Thus "ab", 0xD800, "A"
    // gives 2 + 3 + 1 bytes and a size of 7.
    std::u16string units;
    std::string text;
    // Counts UTF-8 bytes and the terminator, not units: the row with one-, two-, three- and
    // four-byte characters gives 10 + 1 = 11.
    int32_t size;
  };
  // A tab is a place to cut, but U+00A0 is not, and neither is the space between the quoted b and
  // c runs, where the cut falls back to the blank before the quote.
  const Case cases[] = {
      {u"", "", 1},
      {u"abc\ndef", "abc", 4},
      {std::u16string(u"abc\0def", 7), "abc", 4},
      {u"x\u00E9\u20AC\U0001F600", "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 11},
      {std::u16string(1023, u'a'), std::string(1023, 'a'), 1024},
      {std::u16string(1024, u'a'), "", 1},
      {std::u16string(1022, u'a') + u" b", std::string(1022, 'a'), 1023},
      {std::u16string(500, u'a') + u" \"" + std::u16string(300, u'b') + u" " +
           std::u16string(300, u'c') + u"\"",
       std::string(500, 'a'), 501},
      {std::u16string(1021, u'a') + u"\u20AC", "", 1},
      {a1020 + u"\u20AC", std::string(1020, 'a') + "\xE2\x82\xAC", 1024},
      {std::u16string(500, u'a') + u"\t" + std::u16string(600, u'b'), std::string(500, 'a'), 501},
      {std::u16string(100, u'a') + u"\u00A0" + std::u16string(1000, u'b'), "", 1},
      {u"ab\xD800", "ab", 3},
      {u"ab\xD800" u"A", "ab\xEF\xBF\xBD" "A", 7},
      {u"ab\xDC00", "ab\xEF\xBF\xBD", 6},
      {u"ab\xD800\n", "ab", 6},
      {std::u16string(u"ab\xD800\0", 4), "ab", 6},
      {u"\"a b\" c", "\"a b\" c", 8},
  };
  for (const Case& c : cases) {
    firmware.set_load_options(c.units);
    // The size is at least 1 in every case, so -7 would show that it was never written.
    int32_t size = -7;
    EXPECT_EQ(convert(&size), c.text) << c.units.size() << " units";
    EXPECT_EQ(size, c.size) << c.units.size() << " units";
  }
  EXPECT_EQ(firmware.holdings(), "");
}

// The message gives the bytes kept without the terminator. A line of exactly 1023 bytes is not cut
// and prints nothing.
TEST_F(CommandLineTest, TooLongIsReported) {
  firmware.set_load_options(std::u16string(1022, u'a') + u" b");
  int32_t size;
  convert(&size);
  EXPECT_EQ(firmware.console_utf8(),
            "EFI stub: ERROR: Command line is too long: truncated to 1022 bytes\r\n");
  firmware.clear_console();
  firmware.set_load_options(std::u16string(1023, u'a'));
  convert(&size);
  EXPECT_EQ(firmware.console_utf8(), "");
}

TEST_F(CommandLineTest, OddSizesAndMissingOptions) {
  int32_t size;
  // Five bytes hold two whole units, and the odd fifth byte is ignored.
  firmware.set_load_options(std::vector<uint8_t>{'a', 0, 'b', 0, 'c'});
  EXPECT_EQ(convert(&size), "ab");
  firmware.loaded_image()->LoadOptions = nullptr;
  // A null pointer counts as no options even with a size of 40. The result is still an allocated
  // empty string of size 1, not a null line.
  firmware.loaded_image()->LoadOptionsSize = 40;
  EXPECT_EQ(convert(&size), "");
  EXPECT_EQ(size, 1);
  firmware.set_load_options(std::vector<uint8_t>{'a'});
  EXPECT_EQ(convert(&size), "");
}

// A null return is the only sign of the failure: nothing is printed and the size keeps its old
// value, so a caller must test the pointer first.
TEST_F(CommandLineTest, AllocationFailureLeavesSizeAlone) {
  firmware.set_load_options(std::u16string(u"quiet"));
  firmware.fail("AllocatePool", EFI_OUT_OF_RESOURCES);
  int32_t size = -7;
  EXPECT_EQ(load_options_to_utf8(firmware.loaded_image(), &size), nullptr);
  EXPECT_EQ(size, -7);
  EXPECT_EQ(firmware.console_utf8(), "");
}

TEST_F(CommandLineTest, LongOptionsWithoutTerminatorAreReadNoFurther) {
  // The fake holds exactly these bytes: a read past them is caught.
  std::u16string units;
  // These units make 8334 bytes without a single blank, so the result is empty. The high surrogate
  // added at the end invites the decoder to look for its partner beyond the buffer.
  for (int i = 0; i < 5000; ++i) units += static_cast<char16_t>(i % 3 == 0 ? 0x20AC : 'q');
  units += u'\xD800';
  firmware.set_load_options(units);
  int32_t size;
  const std::string text = convert(&size);
  EXPECT_EQ(text, "");
  firmware.set_load_options(std::u16string(u"ab\xD83D"));
  EXPECT_EQ(convert(&size), "ab");
}

// Holds the state after a line that sets nothing, so each case names only the fields its line
// changes.
struct Options {
  int32_t log_level = 7;
  uint8_t nokaslr = 1, noinitrd = 0, nochunk = 0, novamap = 0, disable_early_pci_dma = 0;
};

// Options apply from left to right and the later one wins: "efi=debug quiet" ends at level 4,
// "quiet efi=debug" at 10. Names and list words must match whole and in case. A bare "--" ends the
// options, while "--=1" and "--x" are ordinary unknown arguments.
TEST_F(CommandLineTest, BootOptions) {
  struct Case {
    std::string line;
    Options expected;
  };
  // Each "efi=" sets nochunk and novamap afresh, so a later "efi=debug" drops an earlier novamap.
  // disable_early_pci_dma survives a later "efi=" that does not name it, and its "no_" form wins
  // within one list whatever the order.
  const Case cases[] = {
      {"", {}},
      {"Quiet", {}},
      {"quiet", {.log_level = 4}},
      {"quiet=1", {.log_level = 4}},
      {"nokaslr=0", {}},
      {"noinitrd", {.noinitrd = 1}},
      {"efi", {}},
      {"efi=,novamap,", {.novamap = 1}},
      {"efi=novamapx efi=xnovamap efi=NOVAMAP", {}},
      {"efi=nochunk,novamap", {.nochunk = 1, .novamap = 1}},
      {"efi=novamap efi=debug", {.log_level = 10}},
      {"efi=debug quiet", {.log_level = 4}},
      {"quiet efi=debug", {.log_level = 10}},
      {"efi=disable_early_pci_dma efi=nochunk", {.nochunk = 1, .disable_early_pci_dma = 1}},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
      {"-- quiet", {}},
      {"quiet -- noinitrd", {.log_level = 4}},
      {"--=1 quiet", {.log_level = 4}},
      {"--x quiet", {.log_level = 4}},
      {"=quiet", {}},
      {"\"quiet\"", {.log_level = 4}},
      {"\"quiet", {.log_level = 4}},
      {"quiet\"", {}},
      {"x\"a b\" quiet", {.log_level = 4}},
      {"efi=\"novamap,debug\"", {.log_level = 10, .novamap = 1}},
      {"\"efi=novamap\"", {.novamap = 1}},
      {"quiet\tnoinitrd", {.log_level = 4, .noinitrd = 1}},
      {"quiet\xA0noinitrd", {.log_level = 4, .noinitrd = 1}},
      {"  \t quiet   noinitrd  ", {.log_level = 4, .noinitrd = 1}},
      {std::string(1017, 'x') + " quiet", {.log_level = 4}},
      {std::string(1018, 'x') + " quiet", {}},
  };
  for (const Case& c : cases) {
    boot_options = BootOptions{};
    boot_options.novamap = 1;  // every "efi" argument with a value assigns it
    boot_options.nochunk = 1;
    // Splitting writes terminators into the text, so the parser has to work on a copy. This
    // comparison shows that the caller's line is untouched.
    const std::string before = c.line;
    ASSERT_EQ(parse_boot_options(c.line.c_str()), EFI_SUCCESS);
    EXPECT_EQ(c.line, before);
    // A bare "efi" has no value and leaves the two preset flags at 1, so the expected values apply
    // only to lines containing "efi=".
    const bool assigned = c.line.find("efi=") != std::string::npos;
    const Options& e = c.expected;
    EXPECT_EQ(boot_options.log_level, e.log_level) << c.line;
    EXPECT_EQ(boot_options.nokaslr, e.nokaslr) << c.line;
    EXPECT_EQ(boot_options.noinitrd, e.noinitrd) << c.line;
    EXPECT_EQ(boot_options.nochunk, assigned ? e.nochunk : 1) << c.line;
    EXPECT_EQ(boot_options.novamap, assigned ? e.novamap : 1) << c.line;
    EXPECT_EQ(boot_options.disable_early_pci_dma, e.disable_early_pci_dma) << c.line;
    EXPECT_EQ(boot_options.efi_flag, 0) << c.line;
  }
  EXPECT_EQ(firmware.holdings(), "");
}

// The quotes keep "nov amap" together as one value. It matches no word, yet as an "efi" value it
// still resets both flags.
TEST_F(CommandLineTest, QuotedEfiValueWithSpaceClearsFlags) {
  boot_options.novamap = 1;
  boot_options.nochunk = 1;
  ASSERT_EQ(parse_boot_options("efi=\"nov amap\""), EFI_SUCCESS);
  EXPECT_EQ(boot_options.novamap, 0);
  EXPECT_EQ(boot_options.nochunk, 0);
}

TEST_F(CommandLineTest, VideoOption) {
  struct Case {
    const char* line;
    uint32_t kind;
    uint32_t mode;
  };
  // The last "video" option decides the kind, but a list request leaves the mode number alone:
  // after mode=3 and then list, the mode is still 3. Values not meant for efifb change nothing.
  const Case cases[] = {
      {"video=efifb:mode=2", VIDEO_MODE, 2},
      {"video=efifb", VIDEO_KEEP, 0},
      {"video=fb:x", VIDEO_KEEP, 0},
      {"video", VIDEO_KEEP, 0},
      {"video=\"efifb:list\"", VIDEO_LIST, 0},
      {"video=efifb:list video=efifb:mode=3", VIDEO_MODE, 3},
      {"video=efifb:mode=3 video=efifb:list", VIDEO_LIST, 3},
  };
  for (const Case& c : cases) {
    video_request = VideoRequest{};
    ASSERT_EQ(parse_boot_options(c.line), EFI_SUCCESS);
    EXPECT_EQ(video_request.kind, c.kind) << c.line;
    EXPECT_EQ(video_request.mode_or_width, c.mode) << c.line;
  }
}

// A null line succeeds before anything is allocated. When the copy cannot be allocated, the
// firmware's status is returned and no option has been applied.
TEST_F(CommandLineTest, ParseFailsOnlyWithItsAllocation) {
  EXPECT_EQ(parse_boot_options(nullptr), EFI_SUCCESS);
  EXPECT_EQ(firmware.calls("AllocatePool"), 0u);
  firmware.fail("AllocatePool", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(parse_boot_options("quiet"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(boot_options.log_level, 7);
}

TEST_F(CommandLineTest, SplitNextArgument) {
  struct Case {
    std::string text;
    std::string name;
    const char* value;  // null: none
    std::string rest;
  };
  // The first "=" that is not the leading character ends the name, and further ones belong to the
  // value. An opening quote is dropped, a closing one only when it ends the whole argument: "a
  // b"=c leaves a quote in the name. "a=" has an empty value, "a" alone a null one.
  const Case cases[] = {
      {"a=b=c d", "a", "b=c", "d"},
      {"=quiet", "=quiet", nullptr, ""},
      {"\"a b\"=c", "a b\"", "c", ""},
      {"x\"a b\" quiet", "x\"a b\"", nullptr, "quiet"},
      {"quiet\"", "quiet\"", nullptr, ""},
      {"\"quiet\"  next", "quiet", nullptr, "next"},
      {"efi=\"nov amap\" z", "efi", "nov amap", "z"},
      {"video=\"efifb:list\"", "video", "efifb:list", ""},
      {"a=", "a", "", ""},
      {"a=\"", "a", "", ""},
      {"\"", "", nullptr, ""},
      {"k=\"v\"w", "k", "v\"w", ""},
  };
  for (const Case& c : cases) {
    // The split writes terminators into its input, so it gets a private, writable copy ending in
    // NUL.
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    char* name;
    char* value;
    char* next = split_next_argument(text.data(), &name, &value);
    EXPECT_EQ(std::string(name), c.name) << c.text;
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << c.text;
    } else {
      ASSERT_NE(value, nullptr) << c.text;
      EXPECT_EQ(std::string(value), c.value) << c.text;
    }
    // The returned pointer is already past the blanks before the next argument. At the end it
    // points to an empty string and is not null.
    EXPECT_EQ(std::string(next), c.rest) << c.text;
  }
}

// A word must fill the whole space between commas or ends of the list. An empty word is found only
// as an empty entry, as in "a,,b", and not in an empty list.
TEST_F(CommandLineTest, ListHasWord) {
  EXPECT_EQ(list_has_word(",novamap,", "novamap"), 1);
  EXPECT_EQ(list_has_word("debug,novamap", "novamap"), 1);
  EXPECT_EQ(list_has_word("novamapx", "novamap"), 0);
  EXPECT_EQ(list_has_word("xnovamap", "novamap"), 0);
  EXPECT_EQ(list_has_word("nova", "novamap"), 0);
  EXPECT_EQ(list_has_word("", ""), 0);
  EXPECT_EQ(list_has_word("a,,b", ""), 1);
  EXPECT_EQ(list_has_word("a,b", ""), 0);
}

TEST_F(CommandLineTest, SmallHelpers) {
  // Seven blanks come before the x, 0xA0 among them, so the result points at index 7.
  char text[] = " \t\v\f\r\n\xA0x";
  EXPECT_EQ(skip_white_space(text), text + 7);
  void* options = text;
  uint32_t size = 9;
  load_options_hook(&options, &size);
  EXPECT_EQ(options, text);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(inverted_efi_flag(), 1);
  boot_options.efi_flag = 1;
  EXPECT_EQ(inverted_efi_flag(), 0);
}

}  // namespace
