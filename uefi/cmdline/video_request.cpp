#include "uefi/cmdline/video_request.h"

#include "tavro/string.h"
#include "uefi/cmdline/character_class.h"
#include "uefi/cmdline/number.h"
#include "uefi/firmware/protocols.h"

UEFI_VARIABLE constinit VideoRequest video_request{};

namespace {

bool ends_item(char c) { return c == ',' || c == '\0'; }

// Each form returns the end of the item it matched, or null.

const char* take_mode(const char* item) {
  constexpr char WORD[] = "mode=";
  if (!has_prefix(item, WORD)) return nullptr;
  const char* end;
  const uint64_t mode = parse_unsigned(item + sizeof(WORD) - 1, &end, 0);
  if (!ends_item(*end)) return nullptr;
  video_request.kind = VIDEO_MODE;
  video_request.mode_or_width = static_cast<uint32_t>(mode);
  return end;
}

// WIDTHxHEIGHT, optionally followed by -rgb, -bgr or -DEPTH.
const char* take_resolution(const char* item) {
  if (!is_digit(static_cast<uint8_t>(*item))) return nullptr;
  const char* end;
  const uint32_t width = static_cast<uint32_t>(parse_unsigned(item, &end, 10));
  if (end[0] != 'x' || !is_digit(static_cast<uint8_t>(end[1]))) return nullptr;
  const uint32_t height = static_cast<uint32_t>(parse_unsigned(end + 1, &end, 10));
  int32_t pixel_format = VIDEO_ANY_PIXEL_FORMAT;
  uint8_t depth = 0;
  if (*end == '-') {
    const char* suffix = end + 1;
    if (has_prefix(suffix, "rgb")) {
      pixel_format = PixelRedGreenBlueReserved8BitPerColor;
      end = suffix + 3;
    } else if (has_prefix(suffix, "bgr")) {
      pixel_format = PixelBlueGreenRedReserved8BitPerColor;
      end = suffix + 3;
    } else if (is_digit(static_cast<uint8_t>(*suffix))) {
      depth = static_cast<uint8_t>(parse_unsigned(suffix, &end, 10));
    } else {
      return nullptr;
    }
  }
  if (!ends_item(*end)) return nullptr;
  video_request.kind = VIDEO_RESOLUTION;
  video_request.mode_or_width = width;
  video_request.height = height;
  video_request.pixel_format = pixel_format;
  video_request.depth = depth;
  return end;
}

const char* take_word(const char* item, const char* word, VideoRequestKind kind) {
  if (!has_prefix(item, word)) return nullptr;
  const char* end = item + TAVRO_LIBC(strlen)(word);
  if (!ends_item(*end)) return nullptr;
  video_request.kind = kind;
  return end;
}

}  // namespace

bool has_prefix(const char* text, const char* prefix) {
  return TAVRO_LIBC(strncmp)(text, prefix, TAVRO_LIBC(strlen)(prefix)) == 0;
}

void parse_video_request(const char* text) {
  const char* p = text;
  while (*p != '\0') {
    const char* end = take_mode(p);
    if (end == nullptr) end = take_resolution(p);
    if (end == nullptr) end = take_word(p, "auto", VIDEO_AUTO);
    if (end == nullptr) end = take_word(p, "list", VIDEO_LIST);
    if (end == nullptr) {
      end = p;
      while (!ends_item(*end)) ++end;
    }
    p = *end == ',' ? end + 1 : end;
  }
}
