// The hand-over harness and its driver (run-handover) share these: where
// the driver's parameter block lies and what it holds, and the bits of the
// flat maps that the harness sets up for the cases that run with the MMU
// on. Every field of the block is a little-endian u32.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(HANDOVER_PARAMS_ADDRESS,   0x4f000000)
TAVRO_CONSTANT(HANDOVER_PARAMS_MAGIC,     0x52564f48)  // "HOVR"

// The four cases of startup_from_uefi.
TAVRO_CONSTANT(HANDOVER_SVC_MMU_OFF,      1)
TAVRO_CONSTANT(HANDOVER_SVC_MMU_ON,       2)
TAVRO_CONSTANT(HANDOVER_HYP_MMU_ON,       3)
TAVRO_CONSTANT(HANDOVER_HYP_MMU_OFF,      4)

// Short descriptors: sections of the RAM (from 1 GiB up) cacheable and
// bufferable, the devices below uncached and execute-never.
TAVRO_CONSTANT(FLAT_RAM_SECTION,          0x0c0e)  // full access, C, B, section
TAVRO_CONSTANT(FLAT_DEVICE_SECTION,       0x0c12)  // full access, XN, section
TAVRO_CONSTANT(FLAT_DACR_CLIENT,          0x55555555)

// Long descriptors (LPAE) for the HYP map: four 1 GiB blocks at level 1.
TAVRO_CONSTANT(LPAE_BLOCK,                0x1)        // bits 1:0 = 0b01 at level 1
TAVRO_CONSTANT(LPAE_ATTR_INDEX_SHIFT,     2)          // AttrIndx, into HMAIR0
TAVRO_CONSTANT(LPAE_AP_READ_WRITE,        1 << 6)     // AP[1]: should be one in HYP
TAVRO_CONSTANT(LPAE_INNER_SHAREABLE,      3 << 8)
TAVRO_CONSTANT(LPAE_ACCESS_FLAG,          1 << 10)
TAVRO_CONSTANT(LPAE_XN_HIGH,              1 << 22)    // bit 54, in the high word
TAVRO_CONSTANT(LPAE_BLOCK_SHIFT,          30)
TAVRO_CONSTANT(LPAE_BLOCKS,               4)
TAVRO_CONSTANT(HMAIR_NORMAL_INDEX,        0)
TAVRO_CONSTANT(HMAIR_DEVICE_INDEX,        1)
TAVRO_CONSTANT(HMAIR0_FLAT,               0x000004ff) // 0: normal write-back, 1: device
// HTCR: T0SZ 0 (the whole 32-bit space), walks write-back cacheable and
// inner shareable, and the two bits that read as one.
TAVRO_CONSTANT(HTCR_FLAT,                 0x80803500)
// clang-format on
