// Instruction set attribute register 4 (ID_ISAR4, c0,c2,4).
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(ID_ISAR4_BARRIER_MASK, 0xf << 16)  // bits 19:16: DMB, DSB, ISB instructions
// clang-format on
