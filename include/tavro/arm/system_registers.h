// Reads of the processor's status and system registers from C++ on the
// target. Each is one instruction; the HYP registers are undefined outside
// HYP mode.
#pragma once

#include <stdint.h>

#if defined(__arm__)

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

// HSCTLR, CP15 c1,c0,0 with opc1 4.
inline uint32_t read_hsctlr() {
  uint32_t value;
  asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(value));
  return value;
}

// HVBAR, CP15 c12,c0,0 with opc1 4.
inline uint32_t read_hvbar() {
  uint32_t value;
  asm volatile("mrc p15, 4, %0, c12, c0, 0" : "=r"(value));
  return value;
}

// ID_MMFR0, CP15 c0,c1,4.
inline uint32_t read_id_mmfr0() {
  uint32_t value;
  asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(value));
  return value;
}

#endif
