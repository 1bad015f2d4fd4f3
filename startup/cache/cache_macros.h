// Assembly helpers shared by the cache routines.
#pragma once

#ifdef __ASSEMBLER__
#include "tavro/arm/sctlr.h"
#include "startup/cache/processor_table.h"

// ISB instruction; only reached on ARMv7 processors.
	.macro isb_instruction
	.arch armv7-a
	isb
	.arch armv5te
	.endm

// CPUID-scheme row: make sure the CP15 barrier operations (c7,c10,4 and
// c7,c5,4) work. The ISB instruction runs only when the bit was clear: an
// ARMv6 processor of that row (ARM1176) has the bit set and no ISB.
// Changes \tmp.
	.macro enable_cp15_barriers tmp
	mrc	p15, 0, \tmp, c1, c0, 0		// SCTLR
	tst	\tmp, #SCTLR_CP15BEN
	bne	.Lbarriers_on\@
	orr	\tmp, \tmp, #SCTLR_CP15BEN
	mcr	p15, 0, \tmp, c1, c0, 0
	isb_instruction
.Lbarriers_on\@:
	.endm

// Flush routines: nothing is dirty yet while the caches are still deferred.
	.macro return_if_deferred
	tst	r4, #CACHE_DEFERRAL_FLAG
	movne	pc, lr
	.endm

// Read the control register, clear \bits, write it back. Changes \tmp.
	.macro control_clear tmp, bits
	mrc	p15, 0, \tmp, c1, c0, 0
	bic	\tmp, \tmp, #(\bits)
	mcr	p15, 0, \tmp, c1, c0, 0
	.endm
#endif
