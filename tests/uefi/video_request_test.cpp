// The item list of "video=efifb:...".

#include <gtest/gtest.h>

#include "uefi/cmdline/video_request.h"

namespace {

// The defaults make {VIDEO_KEEP} also demand that the other fields stay zero, so a rejected item
// must leave nothing behind.
struct Expected {
  uint32_t kind;
  uint32_t mode_or_width = 0;
  uint32_t height = 0;
  int32_t pixel_format = 0;
  uint8_t depth = 0;
};

TEST(ParseVideoRequest, Items) {
  struct Case {
    const char* text;
    Expected expected;
  };
  // An item counts only when all of it parses: "mode=5x" changes nothing. Numbers wrap to their
  // field, so 4294967297 (2^32 + 1) gives mode 1 and depth 256 gives 0. A leading 0 means octal:
  // 010 is 8. In a list the last valid item sets the kind, while numbers from earlier items
  // remain.
  const Case cases[] = {
      {"", {VIDEO_KEEP}},
      {"mode=2", {VIDEO_MODE, 2}},
      {"mode=0x3", {VIDEO_MODE, 3}},
      {"mode=010", {VIDEO_MODE, 8}},
      {"mode=", {VIDEO_MODE, 0}},
      {"mode=4294967297", {VIDEO_MODE, 1}},
      {"mode=5x", {VIDEO_KEEP}},
      {"1024x768", {VIDEO_RESOLUTION, 1024, 768, -1, 0}},
      {"1024x768-32", {VIDEO_RESOLUTION, 1024, 768, -1, 32}},
      {"1024x768-rgb", {VIDEO_RESOLUTION, 1024, 768, 0, 0}},
      {"1024x768-bgr", {VIDEO_RESOLUTION, 1024, 768, 1, 0}},
      {"1024x768-256", {VIDEO_RESOLUTION, 1024, 768, -1, 0}},
      {"1024X768", {VIDEO_KEEP}},
      {"1024x768-rgb8", {VIDEO_KEEP}},
      {"1024x768-", {VIDEO_KEEP}},
      {"1024x", {VIDEO_KEEP}},
      {"x768", {VIDEO_KEEP}},
      {"auto", {VIDEO_AUTO}},
      {"auto,", {VIDEO_AUTO}},
      {"autox", {VIDEO_KEEP}},
      {"automatic", {VIDEO_KEEP}},
      {"list", {VIDEO_LIST}},
      {"1024x768,list", {VIDEO_LIST, 1024, 768, -1, 0}},
      {"list,1024x768", {VIDEO_RESOLUTION, 1024, 768, -1, 0}},
      {"mode=1,bogus,,auto", {VIDEO_AUTO, 1}},
      {"auto,mode=7x,junk", {VIDEO_AUTO}},
  };
  for (const Case& c : cases) {
    // The parser updates this global in place; without the reset a case would see the fields of
    // the one before.
    video_request = VideoRequest{};
    parse_video_request(c.text);
    const Expected& e = c.expected;
    EXPECT_EQ(video_request.kind, e.kind) << c.text;
    EXPECT_EQ(video_request.mode_or_width, e.mode_or_width) << c.text;
    EXPECT_EQ(video_request.height, e.height) << c.text;
    EXPECT_EQ(video_request.pixel_format, e.pixel_format) << c.text;
    EXPECT_EQ(video_request.depth, e.depth) << c.text;
  }
  video_request = VideoRequest{};
}

TEST(ParseVideoRequest, ItemsSetOnlyTheirOwnFields) {
  // Height, format and depth start nonzero so that a field wrongly cleared by "mode=3" would show.
  video_request = VideoRequest{VIDEO_RESOLUTION, 800, 600, 1, 24};
  parse_video_request("mode=3");
  EXPECT_EQ(video_request.kind, VIDEO_MODE);
  EXPECT_EQ(video_request.mode_or_width, 3u);
  EXPECT_EQ(video_request.height, 600u);
  EXPECT_EQ(video_request.pixel_format, 1);
  EXPECT_EQ(video_request.depth, 24);
  parse_video_request("list");
  EXPECT_EQ(video_request.mode_or_width, 3u);
  video_request = VideoRequest{};
}

TEST(HasPrefix, WholePrefix) {
  EXPECT_TRUE(has_prefix("efifb:list", "efifb:"));
  EXPECT_TRUE(has_prefix("abc", ""));
  // Text that ends before the prefix does is no match.
  EXPECT_FALSE(has_prefix("efifb", "efifb:"));
}

}  // namespace
