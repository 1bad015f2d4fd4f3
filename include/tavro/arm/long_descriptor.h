// Long-descriptor (LPAE) translation: level-1 block entries, the memory
// attribute encodings of HMAIR0/MAIR0, and HTCR (c2,c0,2 opc1 4), the HYP
// translation control. The start-up path leaves HYP translation to the
// firmware; the test boards build flat maps with these.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
// Level-1 block entry (1 GiB), low word; the high word holds XN.
TAVRO_CONSTANT(LPAE_BLOCK,                0x1)        // bits 1:0 = 0b01
TAVRO_CONSTANT(LPAE_ATTR_INDEX_SHIFT,     2)          // AttrIndx, into HMAIR0
TAVRO_CONSTANT(LPAE_AP_READ_WRITE,        1 << 6)     // AP[1]: should be one in HYP
TAVRO_CONSTANT(LPAE_INNER_SHAREABLE,      3 << 8)
TAVRO_CONSTANT(LPAE_ACCESS_FLAG,          1 << 10)
TAVRO_CONSTANT(LPAE_XN_HIGH,              1 << 22)    // bit 54, in the high word
TAVRO_CONSTANT(LPAE_BLOCK_SHIFT,          30)

// Attribute encodings, one byte per index of HMAIR0.
TAVRO_CONSTANT(MAIR_NORMAL_WRITE_BACK,    0xff)       // inner and outer write-back, allocating
TAVRO_CONSTANT(MAIR_DEVICE,               0x04)
TAVRO_CONSTANT(MAIR_INDEX_SHIFT,          8)          // bits per index

// HTCR: T0SZ 0 (the whole 32-bit space); walks inner shareable, inner and
// outer write-back write-allocate; bits 31 and 23 read as one.
TAVRO_CONSTANT(HTCR_RES1,                 (1 << 31) | (1 << 23))
TAVRO_CONSTANT(HTCR_SH0_INNER,            3 << 12)
TAVRO_CONSTANT(HTCR_ORGN0_WRITE_BACK,     1 << 10)
TAVRO_CONSTANT(HTCR_IRGN0_WRITE_BACK,     1 << 8)
// clang-format on
