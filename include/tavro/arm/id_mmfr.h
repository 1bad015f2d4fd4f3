// Memory model feature registers ID_MMFR0 (c0,c1,4) and ID_MMFR1 (c0,c1,5).
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(ID_MMFR0_VMSA_MASK,        0xf)        // bits 3:0: VMSA support, 0 = none
// The VMSA values whose translation tables include the long-descriptor
// (LPAE) format: 5 (VMSAv7 with it), 6 and 7 (later revisions).
TAVRO_CONSTANT(ID_MMFR0_VMSA_LONG_FIRST,  5)
TAVRO_CONSTANT(ID_MMFR0_VMSA_LONG_LAST,   7)
TAVRO_CONSTANT(ID_MMFR1_L1_HARVARD_MASK,  0xf << 16)  // bits 19:16: whole-cache L1 Harvard maintenance
// clang-format on
