// Bounded formatter: one pass over the format, every output byte through
// Output, which stores only below the buffer's size and counts the rest.

#include "uefi/format/format.h"

#include "tavro/string.h"
#include "uefi/firmware/types.h"
#include "uefi/format/utf16.h"

namespace {

// The count saturates here: a width of billions would otherwise wrap it.
constexpr uint32_t COUNT_LIMIT = 0x7FFFFFFF;
constexpr uint32_t NO_BUDGET_LIMIT = 0x7FFFFFFF;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char LOWER_CASE_BIT = 0x20;
constexpr char NULL_TEXT[] = "(null)";
constexpr uint32_t NULL_TEXT_LENGTH = sizeof(NULL_TEXT) - 1;
// Room for the longest number: a 64-bit value in octal.
constexpr uint32_t DIGIT_AREA_SIZE = 22;

struct Output {
  char* buffer;
  uint32_t size;
  uint32_t count;

  void advance(uint32_t n) { count = n > COUNT_LIMIT - count ? COUNT_LIMIT : count + n; }

  void byte(char c) {
    if (count < size) buffer[count] = c;
    advance(1);
  }

  void repeat(char c, uint32_t n) {
    for (; n != 0 && count < size; --n) buffer[count++] = c;
    advance(n);
  }

  void bytes(const char* s, uint32_t n) {
    for (; n != 0 && count < size; --n) buffer[count++] = *s++;
    advance(n);
  }

  // A multi-byte character is stored whole, with room for one more byte, or
  // not at all: a cut output never ends inside a character.
  void sequence(const char* s, uint32_t n) {
    if (count + n < size) {
      for (uint32_t i = 0; i < n; ++i) buffer[count + i] = s[i];
    } else if (count < size) {
      buffer[count] = '\0';
    }
    advance(n);
  }
};

enum class Length { none, h, hh, l, ll };

struct Specification {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  uint32_t width = 0;
  int32_t precision = -1;  // negative: none
  Length length = Length::none;
};

// Bytes of the UTF-8 form of text within the budget; a character that does
// not fit whole is not taken, and a high surrogate only with 4 bytes left.
uint32_t measure_utf16(const Char16* text, uint32_t budget) {
  uint32_t bytes = 0;
  while (bytes < budget) {
    const uint32_t unit = *text;
    if (unit == 0) break;
    if (unit < 0x80) {
      bytes += 1;
      text += 1;
      continue;
    }
    uint32_t length = unit < 0x800 ? 2 : 3;
    if (bytes + length > budget) break;
    text += 1;
    if (is_high_surrogate(unit)) {
      if (bytes + 3 == budget) break;
      if (is_low_surrogate(*text)) {
        length = 4;
        text += 1;
      }
    }
    bytes += length;
  }
  return bytes;
}

uint32_t encode_utf8(uint32_t code_point, char* out) {
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

// Writes exactly the bytes that measure_utf16 counted for the same text.
void output_utf16(Output& out, const Char16* text, uint32_t bytes) {
  while (bytes != 0) {
    uint32_t unit = *text++;
    if (unit < 0x80) {
      out.byte(static_cast<char>(unit));
      bytes -= 1;
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(*text)) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (*text - 0xDC00);
      text += 1;
    } else if (is_surrogate(unit)) {
      unit = 0xFFFD;
    }
    char sequence[4];
    const uint32_t length = encode_utf8(unit, sequence);
    if (length > bytes) break;
    out.sequence(sequence, length);
    bytes -= length;
  }
}

void pad_before(Output& out, const Specification& spec, uint32_t length) {
  if (!spec.left && spec.width > length) out.repeat(' ', spec.width - length);
}

void pad_after(Output& out, const Specification& spec, uint32_t length) {
  if (spec.left && spec.width > length) out.repeat(' ', spec.width - length);
}

// Bytes of a text in their field.
void format_bytes(Output& out, const Specification& spec, const char* text, uint32_t length) {
  pad_before(out, spec, length);
  out.bytes(text, length);
  pad_after(out, spec, length);
}

// UTF-16 units as UTF-8 within the byte budget, in their field.
void format_utf16(Output& out, const Specification& spec, const Char16* text, uint32_t budget) {
  const uint32_t length = measure_utf16(text, budget);
  pad_before(out, spec, length);
  output_utf16(out, text, length);
  pad_after(out, spec, length);
}

void format_char(Output& out, const Specification& spec, va_list* args) {
  const int value = va_arg(*args, int);
  if (spec.length == Length::l) {
    const Char16 unit[2] = {static_cast<Char16>(value & 0xFFFF), 0};
    format_utf16(out, spec, unit, NO_BUDGET_LIMIT);
    return;
  }
  const char c = static_cast<char>(value);
  format_bytes(out, spec, &c, 1);
}

void format_string(Output& out, const Specification& spec, va_list* args) {
  const void* pointer = va_arg(*args, const void*);
  if (pointer == nullptr) {
    const bool shown = spec.precision < 0 || spec.precision >= int32_t{NULL_TEXT_LENGTH};
    format_bytes(out, spec, NULL_TEXT, shown ? NULL_TEXT_LENGTH : 0);
    return;
  }
  if (spec.length == Length::l) {
    const uint32_t budget = spec.precision < 0 ? NO_BUDGET_LIMIT : uint32_t(spec.precision);
    format_utf16(out, spec, static_cast<const Char16*>(pointer), budget);
    return;
  }
  const char* text = static_cast<const char*>(pointer);
  const size_t max = spec.precision < 0 ? ~size_t{0} : size_t(spec.precision);
  format_bytes(out, spec, text, static_cast<uint32_t>(TAVRO_LIBC(strnlen)(text, max)));
}

// Decimal digits of a 64-bit value from four 16-bit limbs in base 10000:
// 2^16 = 6|5536, 2^32 = 42|9496|7296, 2^48 = 281|4749|7671|0656. Every
// partial sum stays below 2^32, so only 32-bit arithmetic is needed.
char* decimal_digits(uint64_t value, char* end) {
  const uint32_t a0 = static_cast<uint32_t>(value) & 0xFFFF;
  const uint32_t a1 = static_cast<uint32_t>(value >> 16) & 0xFFFF;
  const uint32_t a2 = static_cast<uint32_t>(value >> 32) & 0xFFFF;
  const uint32_t a3 = static_cast<uint32_t>(value >> 48);
  uint32_t carry = write_low_four_digits(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  carry = write_low_four_digits(end - 4, carry + 6 * a1 + 9496 * a2 + 7671 * a3);
  carry = write_low_four_digits(end - 8, carry + 42 * a2 + 4749 * a3);
  carry = write_low_four_digits(end - 12, carry + 281 * a3);
  write_four_digits(end - 16, carry);
  char* start = end - 20;
  while (start < end && *start == '0') ++start;
  return start;
}

char* power_of_two_digits(uint64_t value, char* end, uint32_t shift, char case_bit) {
  const uint64_t mask = (uint64_t{1} << shift) - 1;
  char* start = end;
  for (; value != 0; value >>= shift) *--start = HEX_DIGITS[value & mask] | case_bit;
  return start;
}

void format_integer(Output& out, const Specification& spec, char conversion, va_list* args) {
  uint64_t value = 0;
  char sign = 0;
  if (conversion == 'd' || conversion == 'i') {
    int64_t v;
    switch (spec.length) {
      case Length::h: v = static_cast<int16_t>(va_arg(*args, int)); break;
      case Length::hh: v = static_cast<int8_t>(va_arg(*args, int)); break;
      case Length::ll: v = va_arg(*args, long long); break;
      default: v = static_cast<int32_t>(va_arg(*args, int)); break;
    }
    value = static_cast<uint64_t>(v);
    if (v < 0) {
      value = 0 - value;
      sign = '-';
    } else if (spec.plus) {
      sign = '+';
    } else if (spec.space) {
      sign = ' ';
    }
  } else if (conversion == 'p') {
    value = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
  } else {
    switch (spec.length) {
      case Length::h: value = static_cast<uint16_t>(va_arg(*args, unsigned)); break;
      case Length::hh: value = static_cast<uint8_t>(va_arg(*args, unsigned)); break;
      case Length::ll: value = va_arg(*args, unsigned long long); break;
      default: value = static_cast<uint32_t>(va_arg(*args, unsigned)); break;
    }
  }

  char area[DIGIT_AREA_SIZE];
  char* const end = area + DIGIT_AREA_SIZE;
  char* start;
  switch (conversion) {
    case 'o': start = power_of_two_digits(value, end, 3, 0); break;
    case 'x':
    case 'p': start = power_of_two_digits(value, end, 4, LOWER_CASE_BIT); break;
    case 'X': start = power_of_two_digits(value, end, 4, 0); break;
    default: start = decimal_digits(value, end); break;
  }
  const uint32_t digits = static_cast<uint32_t>(end - start);

  uint32_t precision = spec.precision >= 0 ? uint32_t(spec.precision) : conversion == 'p' ? 8 : 1;
  if (precision < digits) precision = digits;
  uint32_t prefix = 0;
  if (spec.alternate) {
    if (conversion == 'o') {
      if (precision == digits) precision += 1;
    } else if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
      if (precision > 0) prefix = 2;
    }
  }
  const uint32_t used = (sign != 0 ? 1 : 0) + prefix;
  const uint32_t room = spec.width > used ? spec.width - used : 0;
  if (spec.zero && room > precision) precision = room;
  const uint32_t spaces = room > precision ? room - precision : 0;

  if (!spec.left) out.repeat(' ', spaces);
  if (sign != 0) out.byte(sign);
  if (prefix != 0) {
    out.byte('0');
    out.byte(conversion == 'X' ? 'X' : 'x');
  }
  out.repeat('0', precision - digits);
  out.bytes(start, digits);
  if (spec.left) out.repeat(' ', spaces);
}

// Reads flags, width, precision and length; leaves *format on the
// conversion character.
Specification read_specification(const char** format, va_list* args) {
  Specification spec;
  const char* f = *format;
  for (;; ++f) {
    if (*f == '-') spec.left = true;
    else if (*f == '+') spec.plus = true;
    else if (*f == ' ') spec.space = true;
    else if (*f == '#') spec.alternate = true;
    else if (*f == '0') spec.zero = true;
    else break;
  }
  // Only a '*' width can be negative; digits give a count of 2^31 and more
  // as well.
  const bool width_from_argument = *f == '*';
  const int32_t width = read_field_number(&f, args);
  if (width_from_argument && width < 0) {
    spec.left = true;
    spec.width = 0u - static_cast<uint32_t>(width);
  } else {
    spec.width = static_cast<uint32_t>(width);
  }
  if (*f == '.') {
    ++f;
    const int32_t precision = read_field_number(&f, args);
    spec.precision = precision < 0 ? -1 : precision;
  }
  if (spec.left || spec.precision >= 0) spec.zero = false;
  if (*f == 'h') {
    ++f;
    spec.length = Length::h;
    if (*f == 'h') {
      ++f;
      spec.length = Length::hh;
    }
  } else if (*f == 'l') {
    ++f;
    spec.length = Length::l;
    if (*f == 'l') {
      ++f;
      spec.length = Length::ll;
    }
  }
  *format = f;
  return spec;
}

}  // namespace

int32_t read_field_number(const char** format, va_list* args) {
  const char* f = *format;
  if (*f == '*') {
    *format = f + 1;
    return va_arg(*args, int);
  }
  uint32_t value = 0;
  for (; *f >= '0' && *f <= '9'; ++f) value = value * 10 + static_cast<uint32_t>(*f - '0');
  *format = f;
  return static_cast<int32_t>(value);
}

uint32_t write_low_four_digits(char* end, uint32_t v) {
  // v / 10000 as a multiply by 2^43 / 10000, rounded up.
  const uint32_t quotient = static_cast<uint32_t>((uint64_t{v} * 0x346DC5D7u) >> 43);
  write_four_digits(end, v - quotient * 10000);
  return quotient;
}

void write_four_digits(char* end, uint32_t v) {
  for (int i = 1; i <= 3; ++i) {
    // v / 10 as (v * 3277) >> 15, exact below 10000.
    const uint32_t quotient = (v * 3277) >> 15;
    end[-i] = static_cast<char>('0' + (v - quotient * 10));
    v = quotient;
  }
  end[-4] = static_cast<char>('0' + v);
}

int32_t format_bounded(char* buffer, uint32_t size, const char* format, va_list args) {
  Output out{buffer, size, 0};
  va_list cursor;
  va_copy(cursor, args);
  const char* f = format;
  while (*f != '\0') {
    if (*f != '%') {
      out.byte(*f++);
      continue;
    }
    ++f;
    if (*f == '%') {
      out.byte('%');
      ++f;
      continue;
    }
    const Specification spec = read_specification(&f, &cursor);
    const char conversion = *f;
    bool known = true;
    switch (conversion) {
      case 'c': format_char(out, spec, &cursor); break;
      case 's': format_string(out, spec, &cursor); break;
      case 'd':
      case 'i':
      case 'o':
      case 'p':
      case 'u':
      case 'x':
      case 'X': format_integer(out, spec, conversion, &cursor); break;
      default: known = false; break;
    }
    // An unknown conversion ends the output; nothing after it is read.
    if (!known) break;
    ++f;
  }
  va_end(cursor);
  if (size > 0) buffer[out.count < size ? out.count : size - 1] = '\0';
  return static_cast<int32_t>(out.count);
}

int32_t format_bounded_args(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t count = format_bounded(buffer, size, format, args);
  va_end(args);
  return count;
}
