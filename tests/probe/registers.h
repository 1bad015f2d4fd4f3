// The few system registers the probe reads.
#pragma once

#include <stdint.h>

namespace probe {

// SCTLR / HSCTLR bits the hand-over speaks about.
inline constexpr uint32_t SCTLR_M = 1u << 0;
inline constexpr uint32_t SCTLR_C = 1u << 2;
inline constexpr uint32_t SCTLR_I = 1u << 12;

inline uint32_t read_sctlr() {
  uint32_t v;
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
  return v;
}
// HYP mode only.
inline uint32_t read_hsctlr() {
  uint32_t v;
  asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(v));
  return v;
}
inline uint32_t read_hvbar() {
  uint32_t v;
  asm volatile("mrc p15, 4, %0, c12, c0, 0" : "=r"(v));
  return v;
}

}  // namespace probe
