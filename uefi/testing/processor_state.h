// The processor registers that the stub reads, as the host tests set them.
#pragma once

#include <stdint.h>

namespace fake {

struct ProcessorState {
  uint32_t cpsr = 0x600001d3;      // SVC, IRQ and FIQ masked
  uint32_t sctlr = 0x00c5187d;     // MMU and caches on
  uint32_t hsctlr = 0x30c50838;    // HYP MMU off
  uint32_t id_mmfr0 = 0x10201105;  // VMSAv7 with the long-descriptor format
  unsigned sctlr_reads = 0;
  unsigned hsctlr_reads = 0;
};

// Reset by each test that depends on it.
extern ProcessorState processor;

}  // namespace fake
