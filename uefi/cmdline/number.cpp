#include "uefi/cmdline/number.h"

#include "uefi/cmdline/character_class.h"

namespace {

uint32_t digit_value(uint8_t byte) {
  if (byte <= '9') return byte - '0';
  return (byte | 0x20) - 'a' + 10;
}

bool begins_with_hex_prefix(const char* text) {
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

uint64_t parse_unsigned(const char* text, const char** end, uint32_t base) {
  const char* p = text;
  if (base == 0) {
    if (p[0] != '0') {
      base = 10;
    } else if (begins_with_hex_prefix(p) && is_hex_digit(static_cast<uint8_t>(p[2]))) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  } else if (base == 16 && begins_with_hex_prefix(p)) {
    p += 2;
  }
  uint64_t value = 0;
  for (;; ++p) {
    const uint8_t byte = static_cast<uint8_t>(*p);
    // Only 0-9, A-F and a-f are digits, whatever the base.
    if (!is_hex_digit(byte)) break;
    const uint32_t digit = digit_value(byte);
    if (digit >= base) break;
    value = value * base + digit;
  }
  if (end != nullptr) *end = p;
  return value;
}

int32_t parse_signed(const char* text, const char** end, uint32_t base) {
  if (*text == '-') {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(parse_unsigned(text + 1, end, base)));
  }
  return static_cast<int32_t>(parse_unsigned(text, end, base));
}

int take_list_integer(const char** cursor, int32_t* value) {
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return 0;
  const char* p = *cursor;
  const char* digits = *p == '-' ? p + 1 : p;
  const char* end;
  const int32_t number = parse_signed(p, &end, 0);
  if (value != nullptr) *value = number;
  *cursor = end;
  if (end == digits) return 0;
  if (*end == ',') {
    *cursor = end + 1;
    return 2;
  }
  if (*end == '-') return 3;
  return 1;
}

const char* take_integer_list(const char* text, int32_t n, int32_t* values) {
  // values[0] holds the count: nothing to write into an empty array.
  if (n < 1) return text;
  const char* p = text;
  int32_t i = 1;
  while (i < n) {
    const int result = take_list_integer(&p, &values[i]);
    if (result == 0) break;
    if (result == 3) {
      const int32_t low = values[i];
      const char* high_text = p + 1;
      int32_t high = 0;
      take_list_integer(&high_text, &high);
      if (high < low) break;
      // The values below high come from the range; high itself is read
      // again as an ordinary item.
      for (int32_t v = low; v < high && i < n; ++v) values[i++] = v;
      p += 1;
      continue;
    }
    ++i;
    if (result == 1) break;
  }
  values[0] = i - 1;
  return p;
}

uint64_t parse_size_suffix(const char* text, const char** end) {
  const char* p;
  uint64_t value = parse_unsigned(text, &p, 0);
  uint32_t shift = 0;
  switch (*p | 0x20) {
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case 't': shift = 40; break;
    case 'p': shift = 50; break;
    case 'e': shift = 60; break;
    default: break;
  }
  if (shift != 0) {
    value <<= shift;
    ++p;
  }
  if (end != nullptr) *end = p;
  return value;
}
