// Numbers and integer lists in option values.
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

// An unsigned number in the base (0: "0x" hexadecimal, a leading 0 octal,
// else decimal), modulo 2^64. No sign and no leading white space; *end, when
// asked for, gets the first byte not taken.
uint64_t parse_unsigned(const char* text, const char** end, uint32_t base);

// parse_unsigned with an optional leading '-', as 32 bits.
int32_t parse_signed(const char* text, const char** end, uint32_t base);

// One integer of a comma-separated list at *cursor. Returns 0 when no digit
// was read, 2 before a ',' (stepped over), 3 before a '-' (a range), else 1.
int take_list_integer(const char** cursor, int32_t* value);

// Fills values[1] onward with the list's integers (ranges "a-b" expanded)
// and values[0] with their count; returns where reading stopped.
const char* take_integer_list(const char* text, int32_t n, int32_t* values);

// parse_unsigned with an optional K, M, G, T, P or E suffix (either case).
uint64_t parse_size_suffix(const char* text, const char** end);

UEFI_HIDDEN_END
