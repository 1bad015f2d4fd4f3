// The stub's bounded printf-style formatter. It writes UTF-8, converts
// UTF-16 strings and characters ("%ls", "%lc") to UTF-8, needs no
// allocation and no 64-bit division.
//
// Conversions: c d i o p s u x X with the flags "-+ #0", a width and a
// precision (digits or '*') and the lengths h, hh, l (32 bits), ll. Any
// other conversion ends the output there.
#pragma once

#include "uefi/firmware/placement.h"

#include <stdarg.h>
#include <stdint.h>

UEFI_HIDDEN_BEGIN

// Returns the length of the complete output without the NUL, whether it
// fitted or not. Only positions below size are written; with size > 0 a NUL
// ends the stored text at min(count, size - 1).
int32_t format_bounded(char* buffer, uint32_t size, const char* format, va_list args);
int32_t format_bounded_args(char* buffer, uint32_t size, const char* format, ...);

// A width or precision at *format: decimal digits (modulo 2^32) or '*',
// which takes the next int argument. Anything else gives 0 and consumes
// nothing.
int32_t read_field_number(const char** format, va_list* args);

// Writes v mod 10000 as four digits into the four bytes before end and
// returns v / 10000; exact for v below 1,128,869,999.
uint32_t write_low_four_digits(char* end, uint32_t v);

// Writes v (below 10000) as exactly four digits into the four bytes before
// end.
void write_four_digits(char* end, uint32_t v);

UEFI_HIDDEN_END
