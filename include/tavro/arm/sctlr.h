// System control register (SCTLR, CP15 c1,c0,0) and the same bits as the
// older processors' control register.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(SCTLR_M,       1 << 0)   // MMU (or protection unit) enable
TAVRO_CONSTANT(SCTLR_A,       1 << 1)   // alignment fault checking
TAVRO_CONSTANT(SCTLR_C,       1 << 2)   // data (or unified) cache enable
TAVRO_CONSTANT(SCTLR_W,       1 << 3)   // write buffer enable (reads as one on ARMv7)
TAVRO_CONSTANT(SCTLR_P,       1 << 4)   // ARMv4/v5: 32-bit exception handlers; reads as one later
TAVRO_CONSTANT(SCTLR_D,       1 << 5)   // ARMv4/v5: 32-bit data address range
TAVRO_CONSTANT(SCTLR_CP15BEN, 1 << 5)   // ARMv7: CP15 barrier operations enabled (same bit as D)
TAVRO_CONSTANT(SCTLR_ITD,     1 << 7)   // IT instruction disable
TAVRO_CONSTANT(SCTLR_SED,     1 << 8)   // SETEND instruction disable
TAVRO_CONSTANT(SCTLR_I,       1 << 12)  // instruction cache enable
TAVRO_CONSTANT(SCTLR_RR,      1 << 14)  // round-robin cache replacement
TAVRO_CONSTANT(SCTLR_WXN,     1 << 19)  // write permission implies execute-never
TAVRO_CONSTANT(SCTLR_UWXN,    1 << 20)  // unprivileged write implies PL1 execute-never
TAVRO_CONSTANT(SCTLR_U,       1 << 22)  // ARMv6 unaligned access model
TAVRO_CONSTANT(SCTLR_TRE,     1 << 28)  // TEX remap enable
// clang-format on
