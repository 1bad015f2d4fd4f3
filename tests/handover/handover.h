// The hand-over harness and its driver (run-handover) share these: where
// the driver's parameter block lies and what it holds, and the bits of the
// flat maps that the harness sets up for the cases that run with the MMU
// on. Every field of the block is a little-endian u32.
#pragma once

#include "tavro/arm/constant.h"
#include "tavro/arm/long_descriptor.h"
#include "tavro/arm/section.h"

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
TAVRO_CONSTANT(FLAT_RAM_SECTION,          SECTION_AP_FULL | SECTION_INSIDE_V7)
TAVRO_CONSTANT(FLAT_DEVICE_SECTION,       SECTION_OUTSIDE)
TAVRO_CONSTANT(FLAT_DACR_CLIENT,          0x55555555)  // every domain a client

// Long descriptors for the HYP map: four 1 GiB blocks at level 1, normal
// memory through HMAIR0 index 0, devices through index 1.
TAVRO_CONSTANT(LPAE_BLOCKS,               4)
TAVRO_CONSTANT(HMAIR_NORMAL_INDEX,        0)
TAVRO_CONSTANT(HMAIR_DEVICE_INDEX,        1)
TAVRO_CONSTANT(HMAIR0_FLAT,               MAIR_NORMAL_WRITE_BACK |
                                          (MAIR_DEVICE << MAIR_INDEX_SHIFT))
TAVRO_CONSTANT(HTCR_FLAT,                 HTCR_RES1 | HTCR_SH0_INNER | HTCR_ORGN0_WRITE_BACK |
                                          HTCR_IRGN0_WRITE_BACK)
// clang-format on
