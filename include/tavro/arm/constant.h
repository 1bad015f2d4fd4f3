// One source for hardware constants in C++ and in assembly. A header lists
// its fields with TAVRO_CONSTANT(NAME, value): C++ sees a constexpr u32,
// assembly (a .S file that includes the header) sees an .equ symbol.
#pragma once

#ifdef __ASSEMBLER__
#define TAVRO_CONSTANT(name, value) .equ name, (value)
#else
#include <stdint.h>
#define TAVRO_CONSTANT(name, value) inline constexpr uint32_t name = (value);
#endif
