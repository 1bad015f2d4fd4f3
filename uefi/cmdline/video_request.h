// The graphics request of the "video=efifb:..." option.
#pragma once

#include <stdint.h>

#include "uefi/firmware/placement.h"

UEFI_HIDDEN_BEGIN

enum VideoRequestKind : uint32_t {
  VIDEO_KEEP = 0,
  VIDEO_MODE = 1,
  VIDEO_RESOLUTION = 2,
  VIDEO_AUTO = 3,
  VIDEO_LIST = 4,
};

constexpr int32_t VIDEO_ANY_PIXEL_FORMAT = -1;

struct VideoRequest {
  uint32_t kind;
  uint32_t mode_or_width;  // the mode number, or the width in pixels
  uint32_t height;
  int32_t pixel_format;  // -1 any, else the Graphics Output pixel format
  uint8_t depth;         // bits per pixel, 0 any
};

UEFI_VARIABLE extern VideoRequest video_request;

// True when text begins with the whole prefix.
bool has_prefix(const char* text, const char* prefix);

// Reads the comma-separated items after "efifb:" into video_request; the
// last valid item wins, items that match no form are skipped.
void parse_video_request(const char* text);

UEFI_HIDDEN_END
