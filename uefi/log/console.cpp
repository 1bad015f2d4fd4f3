#include "uefi/log/console.h"

#include "uefi/firmware/system_table.h"
#include "uefi/format/utf16.h"

namespace {

// A chunk is written once it holds more than this many units; a character
// adds at most two, so a chunk has at most 127 units and the 0 unit.
constexpr uint32_t CHUNK_UNITS = 125;
constexpr uint32_t BUFFER_UNITS = 130;

uint32_t leading_ones(uint8_t byte) {
  uint32_t n = 0;
  for (uint8_t bit = 0x80; bit != 0 && (byte & bit) != 0; bit >>= 1) ++n;
  return n;
}

// How many of the bounds 0x80, 0x800 and 0x10000 the code point reaches:
// the number of continuation bytes of its shortest form.
uint32_t shortest_continuations(uint32_t code_point) {
  return (code_point >= 0x80 ? 1 : 0) + (code_point >= 0x800 ? 1 : 0) +
         (code_point >= 0x10000 ? 1 : 0);
}

// Decodes the sequence that lead starts; returns its length, or 0 when it is
// rejected (cut short, overlong, a surrogate or beyond U+10FFFF).
uint32_t decode_sequence(const uint8_t* lead, uint32_t* code_point) {
  const uint32_t n = leading_ones(*lead);
  if (n < 2 || n > 4) return 0;
  uint32_t value = *lead & ((1u << (7 - n)) - 1);
  for (uint32_t i = 1; i < n; ++i) {
    // The NUL is no continuation byte, so nothing past it is read.
    if ((lead[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (lead[i] & 0x3F);
  }
  if (value >= 0x110000 || is_surrogate(value)) return 0;
  if (shortest_continuations(value) != n - 1) return 0;
  *code_point = value;
  return n;
}

}  // namespace

void console_write_utf8(const char* text) {
  Char16 buffer[BUFFER_UNITS];
  uint32_t k = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  while (*p != 0) {
    if (*p == '\n') buffer[k++] = u'\r';
    uint32_t code_point = 0;
    const uint32_t length = decode_sequence(p, &code_point);
    if (length == 0) {
      buffer[k++] = *p;
      p += 1;
    } else if (code_point < 0x10000) {
      buffer[k++] = static_cast<Char16>(code_point);
      p += length;
    } else {
      buffer[k++] = static_cast<Char16>(0xD7C0 + (code_point >> 10));
      buffer[k++] = static_cast<Char16>(0xDC00 + (code_point & 0x3FF));
      p += length;
    }
    if (k > CHUNK_UNITS || *p == 0) {
      buffer[k] = 0;
      console_write_utf16(buffer);
      k = 0;
    }
  }
}

EfiStatus console_write_utf16(const Char16* text) {
  EfiSimpleTextOutputProtocol* out = system_table->ConOut;
  return out->OutputString(out, text);
}
