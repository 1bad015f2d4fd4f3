// The few system registers the probe reads.
#pragma once

#include <stdint.h>

namespace probe {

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
