// One report line at a time, formatted on the stack and written through
// semihosting: the probe has no writable globals.
#pragma once

#include <stdint.h>

#include "tests/probe/semihosting.h"

namespace probe {

class Line {
 public:
  explicit Line(const char* first) { text("probe: ").text(first); }
  ~Line() {
    text("\n");
    buffer_[length_] = 0;
    write_text(buffer_);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Line& text(const char* s) {
    while (*s != 0 && length_ < kCapacity) buffer_[length_++] = *s++;
    return *this;
  }
  // Eight hex digits, as registers are usually read.
  Line& hex(uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) put("0123456789abcdef"[(value >> shift) & 0xf]);
    return *this;
  }
  // Exactly `digits` hex digits, the low ones.
  Line& hex_digits(uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      put("0123456789abcdef"[(value >> shift) & 0xf]);
    }
    return *this;
  }
  Line& hex_short(uint32_t value) {
    int shift = 28;
    while (shift > 0 && (value >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) put("0123456789abcdef"[(value >> shift) & 0xf]);
    return *this;
  }
  // Decimal, for sizes that people read in decimal. The probe links no
  // division routine: powers of ten are subtracted.
  Line& dec(uint32_t value) {
    constexpr uint32_t kPowers[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                    10000,      1000,      100,      10,      1};
    bool started = false;
    for (uint32_t power : kPowers) {
      char digit = '0';
      while (value >= power) {
        value -= power;
        ++digit;
      }
      started = started || digit != '0' || power == 1;
      if (started) put(digit);
    }
    return *this;
  }
  // A bounded copy of outside text; unprintable bytes become '?'.
  Line& quoted(const char* s, uint32_t max) {
    put('"');
    for (uint32_t i = 0; i < max && s[i] != 0; ++i) put(s[i] >= 0x20 && s[i] < 0x7f ? s[i] : '?');
    put('"');
    return *this;
  }

 private:
  static constexpr uint32_t kCapacity = 250;
  void put(char c) {
    if (length_ < kCapacity) buffer_[length_++] = c;
  }
  char buffer_[kCapacity + 1];
  uint32_t length_ = 0;
};

}  // namespace probe
