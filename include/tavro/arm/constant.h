// One source for hardware constants in C++ and in assembly. A header lists
// its fields with TAVRO_CONSTANT(NAME, value): C++ sees a constexpr u32,
// assembly (a .S file that includes the header) sees an .equ symbol, and the
// image's linker script (preprocessed with TAVRO_LINKER_SCRIPT) a symbol.
#pragma once

#if defined(TAVRO_LINKER_SCRIPT)
#define TAVRO_CONSTANT(name, value) HIDDEN(name = (value));
#elif defined(__ASSEMBLER__)
#define TAVRO_CONSTANT(name, value) .equ name, (value)
#else
#include <stdint.h>
#define TAVRO_CONSTANT(name, value) inline constexpr uint32_t name = (value);
#endif
