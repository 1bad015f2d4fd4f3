// The processor state that the stub reads for the boot-mode record: CPSR,
// the system control registers of the current mode and ID_MMFR0. On the
// target these are the registers themselves; on the host the tests set
// them (uefi/testing/processor_state.cpp).
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

#if defined(TAVRO_TARGET)

inline uint32_t read_cpsr() {
  uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

// SCTLR, CP15 c1,c0,0.
inline uint32_t read_sctlr() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
  return value;
}

// HSCTLR, CP15 c1,c0,0 with opc1 4; undefined outside HYP mode.
inline uint32_t read_hsctlr() {
  uint32_t value;
  asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));
  return value;
}

// ID_MMFR0, CP15 c0,c1,4.
inline uint32_t read_id_mmfr0() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));
  return value;
}

#else

uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();

#endif

UEFI_HIDDEN_END
