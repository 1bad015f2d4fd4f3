#include "uefi/testing/processor_state.h"

#include "uefi/boot_mode/processor_state.h"

namespace fake {
ProcessorState processor;
}

uint32_t read_cpsr() { return fake::processor.cpsr; }

uint32_t read_sctlr() {
  ++fake::processor.sctlr_reads;
  return fake::processor.sctlr;
}

uint32_t read_hsctlr() {
  ++fake::processor.hsctlr_reads;
  return fake::processor.hsctlr;
}

uint32_t read_id_mmfr0() { return fake::processor.id_mmfr0; }
