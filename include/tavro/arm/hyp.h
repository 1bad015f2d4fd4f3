// HYP mode: control registers, vector slots and the stub's call numbers.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
// HSCTLR (c1,c0,0 opc1 4).
TAVRO_CONSTANT(HSCTLR_M,        1 << 0)    // HYP MMU enable
TAVRO_CONSTANT(HSCTLR_C,        1 << 2)    // HYP data cache enable
TAVRO_CONSTANT(HSCTLR_TE,       1 << 30)   // HYP exceptions taken in Thumb state

// HDCR (c1,c1,1 opc1 4): HPMN, the counters left to lower modes.
TAVRO_CONSTANT(HDCR_HPMN_MASK,  0x1f)

// ICC_HSRE (c12,c9,5 opc1 4), the HYP GIC system-register enable.
TAVRO_CONSTANT(ICC_HSRE_SRE,    1 << 0)
TAVRO_CONSTANT(ICC_HSRE_ENABLE, 1 << 3)

// HVBAR needs a 32-byte aligned table; the slots used here.
TAVRO_CONSTANT(HYP_VECTOR_ALIGN, 32)
TAVRO_CONSTANT(HYP_VECTOR_HVC,   0x08)     // HVC or SVC taken in HYP mode
TAVRO_CONSTANT(HYP_VECTOR_TRAP,  0x14)     // HYP trap, e.g. HVC from a PL1 mode

// Calls into the stub: r0 = number, r1 = argument, result in r0.
TAVRO_CONSTANT(HYP_CALL_SET_VECTOR_BASE, 0)
TAVRO_CONSTANT(HYP_CALL_JUMP,            1)
TAVRO_CONSTANT(HYP_CALL_REFUSED,         0x0badca11)
// clang-format on
