// Assembly helpers shared by the cache routines.
#pragma once

#ifdef __ASSEMBLER__
#include "tavro/arm/id_isar.h"
#include "tavro/arm/sctlr.h"
#include "tavro/image_layout.h"
#include "startup/cache/processor_table.h"

// ISB instruction; only reached on ARMv7 processors.
	.macro isb_instruction
	.arch armv7-a
	isb
	.arch armv5te
	.endm

// CPUID-scheme row: make sure the CP15 barrier operations (c7,c10,4 and
// c7,c5,4) work. Only a processor with the ISB instruction gets one: the
// ARMv6 processors of that row (ARM1176, ARM11 MPCore) have none, and their
// CP15 barriers need no enable. Changes \tmp.
	.macro enable_cp15_barriers tmp
	mrc	p15, 0, \tmp, c1, c0, 0		// SCTLR
	tst	\tmp, #SCTLR_CP15BEN
	bne	.Lbarriers_on\@
	orr	\tmp, \tmp, #SCTLR_CP15BEN
	mcr	p15, 0, \tmp, c1, c0, 0
	mrc	p15, 0, \tmp, c0, c2, 4		// ID_ISAR4
	tst	\tmp, #ID_ISAR4_BARRIER_MASK
	beq	.Lbarriers_on\@
	isb_instruction
.Lbarriers_on\@:
	.endm

// Flush routines: nothing is dirty yet while the caches are still deferred
// (CACHE_DEFERRAL_FLAG in kernel_target).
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
