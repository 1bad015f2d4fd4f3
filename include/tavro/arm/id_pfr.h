// Processor feature register 1 (ID_PFR1, c0,c1,1).
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(ID_PFR1_GIC_MASK,  0xf << 28)  // bits 31:28: GIC system-register interface
// clang-format on
