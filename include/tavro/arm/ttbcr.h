// Translation table base control (TTBCR, c2,c0,2), domain access (DACR,
// c3,c0,0) and TTBR0 (c2,c0,0).
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(TTBCR_N_MASK,       0x7)      // bits 2:0: TTBR0 covers everything when 0
TAVRO_CONSTANT(TTBCR_PD0,          1 << 4)   // no walks through TTBR0
TAVRO_CONSTANT(TTBCR_EAE,          1 << 31) // long descriptors

TAVRO_CONSTANT(DACR_ALL_MANAGER,   0xffffffff)
TAVRO_CONSTANT(DACR_DOMAIN0_CLIENT_REST_MANAGER, 0xfffffffd)
// clang-format on
