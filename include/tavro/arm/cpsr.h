// Program status register (CPSR/SPSR): mode field and mask bits.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(CPSR_MODE_MASK,  0x1f)
TAVRO_CONSTANT(CPSR_MODE_USR,   0x10)
TAVRO_CONSTANT(CPSR_MODE_FIQ,   0x11)
TAVRO_CONSTANT(CPSR_MODE_IRQ,   0x12)
TAVRO_CONSTANT(CPSR_MODE_SVC,   0x13)
TAVRO_CONSTANT(CPSR_MODE_MON,   0x16)
TAVRO_CONSTANT(CPSR_MODE_ABT,   0x17)
TAVRO_CONSTANT(CPSR_MODE_HYP,   0x1a)
TAVRO_CONSTANT(CPSR_MODE_UND,   0x1b)
TAVRO_CONSTANT(CPSR_MODE_SYS,   0x1f)
TAVRO_CONSTANT(CPSR_THUMB,      1 << 5)
TAVRO_CONSTANT(CPSR_FIQ_MASK,   1 << 6)
TAVRO_CONSTANT(CPSR_IRQ_MASK,   1 << 7)
TAVRO_CONSTANT(CPSR_ABORT_MASK, 1 << 8)
// clang-format on

// clang-format off
// Of the valid modes only user mode has both low mode bits clear.
TAVRO_CONSTANT(CPSR_MODE_LOW_BITS, 0x3)
// clang-format on
