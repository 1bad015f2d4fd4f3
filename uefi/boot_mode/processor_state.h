// The processor state that the stub reads for the boot-mode record: CPSR,
// the system control registers of the current mode and ID_MMFR0. On the
// target these are the registers themselves; on the host the tests set
// them (uefi/testing/processor_state.cpp).
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

#if defined(TAVRO_TARGET)

#include "tavro/arm/system_registers.h"

#else

UEFI_HIDDEN_BEGIN

uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();

UEFI_HIDDEN_END

#endif
