// Classes of the 256 byte values (Latin-1), shared by the number parser,
// the video item parser, the argument splitter and the command-line
// conversion.
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

constexpr uint8_t CHARACTER_UPPER = 0x01;
constexpr uint8_t CHARACTER_LOWER = 0x02;
constexpr uint8_t CHARACTER_DIGIT = 0x04;
constexpr uint8_t CHARACTER_CONTROL = 0x08;
constexpr uint8_t CHARACTER_PUNCTUATION = 0x10;
constexpr uint8_t CHARACTER_WHITE_SPACE = 0x20;
constexpr uint8_t CHARACTER_HEX_LETTER = 0x40;
constexpr uint8_t CHARACTER_HARD_SPACE = 0x80;

extern const uint8_t CharacterClassTable[256];

// White space: 0x09 to 0x0D, 0x20 and 0xA0 (also a UTF-8 continuation byte).
inline bool is_white_space(uint8_t byte) {
  return (CharacterClassTable[byte] & CHARACTER_WHITE_SPACE) != 0;
}

inline bool is_digit(uint8_t byte) {
  return (CharacterClassTable[byte] & CHARACTER_DIGIT) != 0;
}

inline bool is_hex_digit(uint8_t byte) {
  return (CharacterClassTable[byte] & (CHARACTER_DIGIT | CHARACTER_HEX_LETTER)) != 0;
}

UEFI_HIDDEN_END
