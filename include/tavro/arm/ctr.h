// Cache type register (CTR, CP15 c0,c0,1), both layouts.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
// ARMv7 layout: DminLine, log2 of the smallest data cache line in words.
TAVRO_CONSTANT(CTR_DMINLINE_SHIFT,   16)
TAVRO_CONSTANT(CTR_DMINLINE_MASK,    0xf)
TAVRO_CONSTANT(CTR_WORD_BYTES,       4)

// Older layout, data cache fields: size (1 KiB << n, half as much again with
// the M bit) and line length (8 bytes << n).
TAVRO_CONSTANT(CTR_OLD_DSIZE_SHIFT,  18)
TAVRO_CONSTANT(CTR_OLD_DSIZE_MASK,   0x7)
TAVRO_CONSTANT(CTR_OLD_DSIZE_UNIT,   1024)
TAVRO_CONSTANT(CTR_OLD_DSIZE_M,      1 << 14)
TAVRO_CONSTANT(CTR_OLD_DLEN_SHIFT,   12)
TAVRO_CONSTANT(CTR_OLD_DLEN_MASK,    0x3)
TAVRO_CONSTANT(CTR_OLD_DLEN_UNIT,    8)
// clang-format on
