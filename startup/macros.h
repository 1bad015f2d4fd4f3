// Assembly macros of the start-up path. They need no stack and reach the
// image only relative to the program counter.
#pragma once

#ifdef __ASSEMBLER__

#include "tavro/arm/cpsr.h"
#include "tavro/image_layout.h"

// \rd := run-time address of a symbol whose distance from the word at \ref
// is stored there (.word symbol - .). \tmp is clobbered.
.macro address_from rd, tmp, ref
	adr	\tmp, \ref
	ldr	\rd, \ref
	add	\rd, \rd, \tmp
.endm

// \rd := \rs (a run-time startup_stack_top) rounded up to a multiple of
// STARTUP_STACK_ALIGN: there the start-up stack ends and the decompressor
// heap begins. The layout keeps that alignment only relative to the image's
// start, and a boot loader may run the image at an address that is a
// multiple of 4 only (a relocation keeps that residue). The AAPCS wants the
// stack 8-aligned, and ARMv5TE leaves LDRD and STRD, which the decoder uses
// on its heap records, unpredictable at addresses that are not.
.macro align_stack_top rd, rs
	add	\rd, \rs, #(STARTUP_STACK_ALIGN - 1)
	bic	\rd, \rd, #(STARTUP_STACK_ALIGN - 1)
.endm

// \rd := the little-endian word at the address in \addr, read byte by byte
// (the payload's size word need not be aligned). \addr and \tmp are
// clobbered.
.macro load_unaligned_word rd, addr, tmp
	ldrb	\rd, [\addr]
	ldrb	\tmp, [\addr, #1]
	orr	\rd, \rd, \tmp, lsl #8
	ldrb	\tmp, [\addr, #2]
	orr	\rd, \rd, \tmp, lsl #16
	ldrb	\tmp, [\addr, #3]
	orr	\rd, \rd, \tmp, lsl #24
.endm

// Switches to SVC mode with IRQ and FIQ masked, keeping every other CPSR
// bit. From HYP mode this takes an exception return (the asynchronous abort
// is masked too) and continues at the next instruction; in a PL1 mode only
// the control byte is written. \mode and \tmp are clobbered. Needs the
// virtualisation extension in the assembler (.arch_extension virt).
.macro enter_svc_masked mode, tmp
	mrs	\mode, cpsr
	and	\tmp, \mode, #CPSR_MODE_MASK
	bic	\mode, \mode, #CPSR_MODE_MASK
	orr	\mode, \mode, #(CPSR_MODE_SVC | CPSR_IRQ_MASK | CPSR_FIQ_MASK)
	cmp	\tmp, #CPSR_MODE_HYP
	bne	1001f
	orr	\mode, \mode, #CPSR_ABORT_MASK
	msr	spsr_cxsf, \mode		// SPSR_hyp: the current mode's
	adr	\tmp, 1002f
	msr	elr_hyp, \tmp
	eret
1001:
	msr	cpsr_c, \mode
1002:
.endm

// Marks the assembly of HYP-mode instructions in code that is otherwise
// ARMv5TE; the object keeps the ARMv5TE tag, and the instructions run only
// on processors in HYP mode.
.macro allow_hyp_instructions
	.arch	armv7-a
	.arch_extension virt
	.object_arch armv5te
.endm

#endif
