// Short-descriptor first-level section entry (1 MiB, flat map) and the
// attribute values the cache-on routines use.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(SECTION_TYPE,          0x2)      // bits 1:0 = 0b10: section
TAVRO_CONSTANT(SECTION_B,             1 << 2)   // bufferable
TAVRO_CONSTANT(SECTION_C,             1 << 3)   // cacheable
TAVRO_CONSTANT(SECTION_XN,            1 << 4)   // execute-never on ARMv7; must be one before
TAVRO_CONSTANT(SECTION_DOMAIN_SHIFT,  5)        // bits 8:5, domain 0 here
TAVRO_CONSTANT(SECTION_AP_FULL,       0x3 << 10) // bits 11:10: full access
TAVRO_CONSTANT(SECTION_SHIFT,         20)
TAVRO_CONSTANT(SECTION_SIZE,          1 << 20)
TAVRO_CONSTANT(SECTION_COUNT,         4096)

// Low bits of an entry (added to the section base).
TAVRO_CONSTANT(SECTION_INSIDE_V4,     SECTION_XN | SECTION_C | SECTION_B | SECTION_TYPE)  // 0x1e
TAVRO_CONSTANT(SECTION_INSIDE_V7,     SECTION_C | SECTION_B | SECTION_TYPE)               // 0x0e
TAVRO_CONSTANT(SECTION_OUTSIDE,       SECTION_AP_FULL | SECTION_XN | SECTION_TYPE)        // 0xc12

// The table fills the 16 KiB below the kernel; the cacheable window is
// 256 MiB from the table rounded down to 256 KiB.
TAVRO_CONSTANT(SECTION_TABLE_SIZE,    0x4000)
TAVRO_CONSTANT(SECTION_TABLE_SHIFT,   14)
TAVRO_CONSTANT(SECTION_WINDOW_SHIFT,  18)
TAVRO_CONSTANT(SECTION_WINDOW_SIZE,   0x10000000)
// clang-format on
