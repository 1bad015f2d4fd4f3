// Memory model feature registers ID_MMFR0 (c0,c1,4) and ID_MMFR1 (c0,c1,5).
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(ID_MMFR0_VMSA_MASK,        0xf)        // bits 3:0: VMSA support, 0 = none
TAVRO_CONSTANT(ID_MMFR1_L1_HARVARD_MASK,  0xf << 16)  // bits 19:16: whole-cache L1 Harvard maintenance
// clang-format on
