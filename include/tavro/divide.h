// Software integer division. The image uses no divide instruction (ARMv5TE
// to ARMv7-A without the division extension), so the compiler's division
// helpers live here. A zero divisor never returns: it ends in the start-up
// path's fatal report.
#pragma once

#include <stdint.h>

#include "lib/libc_name.h"

extern "C" {
// Quotient in the low word, remainder in the high word: the AAPCS returns a
// 64-bit value in r0:r1, which is the register pair the EABI helpers promise.
uint64_t TAVRO_LIBC(__aeabi_uidivmod)(uint32_t numerator, uint32_t denominator);
uint32_t TAVRO_LIBC(__aeabi_uidiv)(uint32_t numerator, uint32_t denominator);
int64_t TAVRO_LIBC(__aeabi_idivmod)(int32_t numerator, int32_t denominator);
int32_t TAVRO_LIBC(__aeabi_idiv)(int32_t numerator, int32_t denominator);

// Called for every zero divisor; never returns.
[[noreturn]] void division_by_zero_trap();

// The fatal report that the trap ends in (start-up path).
[[noreturn]] void report_division_by_zero();
}
