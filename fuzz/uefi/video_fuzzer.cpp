// Any "video" value, and the number kit beside it, on exact-size buffers.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "uefi/cmdline/number.h"
#include "uefi/cmdline/video_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = '\0';

  video_request = VideoRequest{};
  parse_video_request(text);
  if (video_request.kind > VIDEO_LIST) abort();

  const char* end;
  parse_size_suffix(text, &end);
  if (end < text || end > text + size) abort();
  parse_signed(text, &end, size == 0 ? 0 : data[0] % 40);
  if (end < text || end > text + size) abort();

  const int32_t n = size == 0 ? 0 : data[0] % 24;
  int32_t* values = static_cast<int32_t*>(malloc((n == 0 ? 1 : n) * sizeof(int32_t)));
  end = take_integer_list(text, n, values);
  if (end < text || end > text + size) abort();
  if (n > 0 && (values[0] < 0 || values[0] > n - 1)) abort();
  free(values);
  free(text);
  return 0;
}
