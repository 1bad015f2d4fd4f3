// Protection unit (ARM740T, ARM946E-S): region 7 covering all memory,
// cacheable, bufferable, full access, and the control register bits.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
// Region register (c6,c7,0 / c6,c7,1): base 0, size field 0b11111 (4 GiB), enable.
TAVRO_CONSTANT(PROTECTION_REGION_ENABLE,     1 << 0)
TAVRO_CONSTANT(PROTECTION_REGION_SIZE_4G,    0x1f << 1)
TAVRO_CONSTANT(PROTECTION_REGION_ALL,        PROTECTION_REGION_SIZE_4G | PROTECTION_REGION_ENABLE)

// Cacheable (c2,c0,0/1) and bufferable (c3,c0,0): one bit per region.
TAVRO_CONSTANT(PROTECTION_REGION7_BIT,       1 << 7)
// Access permissions (c5,c0,0/1): two bits per region, 0b11 full access.
TAVRO_CONSTANT(PROTECTION_REGION7_AP_FULL,   0x3 << 14)

// Control register (c1,c0,0).
TAVRO_CONSTANT(PROTECTION_CONTROL_ENABLE,    1 << 0)
TAVRO_CONSTANT(PROTECTION_CONTROL_DCACHE,    1 << 2)   // data or unified cache
TAVRO_CONSTANT(PROTECTION_CONTROL_WBUFFER,   1 << 3)
TAVRO_CONSTANT(PROTECTION_CONTROL_BIT5,      1 << 5)   // should be one
TAVRO_CONSTANT(PROTECTION_CONTROL_ICACHE,    1 << 12)

// Clean and invalidate one data cache entry (c7,c14,2): index and segment.
TAVRO_CONSTANT(PROTECTION_DCACHE_INDEX_SHIFT,   26)
TAVRO_CONSTANT(PROTECTION_DCACHE_INDEX_LAST,    63)
TAVRO_CONSTANT(PROTECTION_DCACHE_SEGMENT_SHIFT, 5)
TAVRO_CONSTANT(PROTECTION_DCACHE_SEGMENT_LAST,  7)
// clang-format on
