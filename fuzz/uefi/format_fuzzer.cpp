// format_bounded with any format and a matching argument list: no access
// outside the buffer, a NUL where the result says, and the same count and
// text whatever the buffer's size.
//
// Input: two bytes of buffer size, a format up to its NUL (64 bytes at
// most), then argument data. A format that could name a string gets every
// argument as a pointer to a NUL-terminated text (also a valid UTF-16
// text); any other gets integers from the data.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "uefi/format/format.h"

namespace {

constexpr size_t FORMAT_MAX = 64;
constexpr size_t LARGE = 4096;

#define ARGS8(a) a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]
#define ARGS64(a)                                                                     \
  ARGS8(a), ARGS8((a + 8)), ARGS8((a + 16)), ARGS8((a + 24)), ARGS8((a + 32)),       \
      ARGS8((a + 40)), ARGS8((a + 48)), ARGS8((a + 56))

template <typename T>
int32_t run(char* buffer, uint32_t size, const char* format, const T* args) {
  return format_bounded_args(buffer, size, format, ARGS64(args));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t buffer_size = (data[0] | data[1] << 8) % 600;
  data += 2;
  size -= 2;
  const size_t format_length = strnlen(reinterpret_cast<const char*>(data),
                                       size < FORMAT_MAX ? size : FORMAT_MAX);
  std::vector<char> format(data, data + format_length);
  format.push_back('\0');
  const bool consumed_terminator = format_length < size;
  data += format_length + (consumed_terminator ? 1 : 0);
  size -= format_length + (consumed_terminator ? 1 : 0);

  // Text for pointer arguments: the rest of the data, ended by a 0 unit at
  // an even offset.
  std::vector<uint8_t> text(data, data + size);
  if (text.size() % 2 != 0) text.push_back(0);
  text.push_back(0);
  text.push_back(0);
  uint16_t* units = static_cast<uint16_t*>(malloc(text.size()));
  memcpy(units, text.data(), text.size());

  const bool strings = memchr(format.data(), 's', format_length) != nullptr;
  uintptr_t pointers[64];
  long long integers[64];
  for (size_t i = 0; i < 64; ++i) {
    pointers[i] = reinterpret_cast<uintptr_t>(units) + (i % 3 == 2 && size > 2 ? 2 : 0);
    long long v = 0;
    if (size != 0) {
      for (size_t b = 0; b < 8; ++b) v = (v << 8) | data[(i * 8 + b) % size];
    }
    integers[i] = v;
  }

  char* small = static_cast<char*>(malloc(buffer_size == 0 ? 1 : buffer_size));
  char* large = static_cast<char*>(malloc(LARGE));
  int32_t n;
  int32_t m;
  if (strings) {
    n = run(small, buffer_size, format.data(), reinterpret_cast<char* const*>(pointers));
    m = run(large, LARGE, format.data(), reinterpret_cast<char* const*>(pointers));
  } else {
    n = run(small, buffer_size, format.data(), integers);
    m = run(large, LARGE, format.data(), integers);
  }
  if (n < 0 || n != m) abort();
  if (buffer_size > 0) {
    const uint32_t end = static_cast<uint32_t>(n) < buffer_size ? n : buffer_size - 1;
    if (small[end] != '\0') abort();
    // A cut output is the start of the complete one, up to a NUL that took
    // the place of a character that did not fit whole.
    for (uint32_t i = 0; i < end && static_cast<uint32_t>(n) < LARGE; ++i) {
      if (small[i] == '\0') break;
      if (small[i] != large[i]) abort();
    }
  }
  free(small);
  free(large);
  free(units);
  return 0;
}
