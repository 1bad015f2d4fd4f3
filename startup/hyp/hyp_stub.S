// HYP-mode stub: puts HYP mode into a neutral state, installs a minimal
// HYP vector table and serves the hypervisor calls that the start-up path
// makes from SVC mode (move HVBAR, jump in HYP mode).
//
// No stack, no globals. Everything past the mode test in prepare_hyp_mode,
// and all of the vectors and calls, runs only on processors with the
// virtualisation extensions.
#include "tavro/arm/cpsr.h"
#include "tavro/arm/hyp.h"
#include "tavro/arm/id_pfr.h"
#include "tavro/arm/sctlr.h"

	.syntax unified
	.arm
	.section .text.hyp, "ax", %progbits

// prepare_hyp_mode
//   in:    nothing
//   out:   r4 = the current mode (CPSR bits 4:0). Outside HYP mode nothing
//          else happens. In HYP mode: HVBAR = hyp_trap_vectors (running
//          address), no HYP traps, HYP MMU and caches off, debug and counter
//          traps off, CP15 barriers on for PL1, virtual IDs = real IDs, GIC
//          system-register interface off for lower modes where it exists
//   keeps: everything but r4, r7 (HYP mode only) and the flags
//   state: no stack; any mode, MMU as entered
	.global prepare_hyp_mode
	.type prepare_hyp_mode, %function
prepare_hyp_mode:
	mrs	r4, cpsr
	and	r4, r4, #CPSR_MODE_MASK
	teq	r4, #CPSR_MODE_HYP
	movne	pc, lr				// may run on ARMv4: no bx
	.arch armv7-a
	.arch_extension virt
	adr	r7, hyp_trap_vectors
	mcr	p15, 4, r7, c12, c0, 0		// HVBAR
	mov	r7, #0
	mcr	p15, 4, r7, c1, c1, 0		// HCR
	mcr	p15, 4, r7, c1, c1, 2		// HCPTR
	mcr	p15, 4, r7, c1, c1, 3		// HSTR
	mcr	p15, 4, r7, c1, c0, 0		// HSCTLR
	mrc	p15, 4, r7, c1, c1, 1		// HDCR: keep HPMN only
	and	r7, r7, #HDCR_HPMN_MASK
	mcr	p15, 4, r7, c1, c1, 1
	mrc	p15, 0, r7, c1, c0, 0		// SCTLR of the PL1 modes
	orr	r7, r7, #SCTLR_CP15BEN
	bic	r7, r7, #(SCTLR_ITD | SCTLR_SED)
	bic	r7, r7, #(SCTLR_WXN | SCTLR_UWXN)
	mcr	p15, 0, r7, c1, c0, 0
	mrc	p15, 0, r7, c0, c0, 0		// VPIDR = MIDR
	mcr	p15, 4, r7, c0, c0, 0
	mrc	p15, 0, r7, c0, c0, 5		// VMPIDR = MPIDR
	mcr	p15, 4, r7, c0, c0, 5
	mrc	p15, 0, r7, c0, c1, 1		// ID_PFR1
	tst	r7, #ID_PFR1_GIC_MASK
	bxeq	lr
	mrc	p15, 4, r7, c12, c9, 5		// ICC_HSRE
	orr	r7, r7, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
	mcr	p15, 4, r7, c12, c9, 5
	isb
	mrc	p15, 4, r7, c12, c9, 5
	tst	r7, #ICC_HSRE_SRE
	movne	r7, #0
	mcrne	p15, 4, r7, c12, c11, 0		// ICH_HCR
	bx	lr
	.size prepare_hyp_mode, . - prepare_hyp_mode

// hvc_set_vector_base
//   in:    r0 = new HVBAR value (32-byte aligned)
//   out:   r0 = the call's result (0, or HYP_CALL_REFUSED), r1 = the address
//   keeps: everything but r0, r1
//   state: PL1 mode with hyp_trap_vectors installed; issued in HYP mode the
//          call is taken at HVBAR + 0x08 instead
	.global hvc_set_vector_base
	.type hvc_set_vector_base, %function
hvc_set_vector_base:
	mov	r1, r0
	mov	r0, #HYP_CALL_SET_VECTOR_BASE
	hvc	#0
	bx	lr
	.size hvc_set_vector_base, . - hvc_set_vector_base

// hvc_jump_in_hyp
//   in:    r0 = target address (bit 0 selects Thumb state)
//   out:   does not return when the call is served; else r0 = the refusal
//   keeps: everything but r0, r1
//   state: PL1 mode with hyp_trap_vectors installed
	.global hvc_jump_in_hyp
	.type hvc_jump_in_hyp, %function
hvc_jump_in_hyp:
	mov	r1, r0
	mov	r0, #HYP_CALL_JUMP
	hvc	#0
	bx	lr
	.size hvc_jump_in_hyp, . - hvc_jump_in_hyp

// hyp_trap_vectors: only the HYP trap slot is live; any other exception
// taken to HYP mode stops in its slot.
	.balign HYP_VECTOR_ALIGN
	.global hyp_trap_vectors
	.type hyp_trap_vectors, %function
hyp_trap_vectors:
	b	.				// 0x00 not used
	b	.				// 0x04 undefined instruction
	b	.				// 0x08 HVC or SVC in HYP mode
	b	.				// 0x0c prefetch abort
	b	.				// 0x10 data abort
	b	hyp_call_handler		// 0x14 HYP trap: HVC from PL1
	b	.				// 0x18 IRQ
	b	.				// 0x1c FIQ
	.size hyp_trap_vectors, . - hyp_trap_vectors

// hyp_call_handler
//   in:    r0 = call number, r1 = argument; HVC immediate ignored
//   out:   HYP_CALL_SET_VECTOR_BASE: HVBAR = r1, r0 = 0, back by ERET;
//          HYP_CALL_JUMP: branch to r1 in HYP mode, no return;
//          other: r0 = HYP_CALL_REFUSED, back by ERET
//   keeps: everything but r0
//   state: HYP mode, no stack
	.global hyp_call_handler
	.type hyp_call_handler, %function
hyp_call_handler:
	teq	r0, #HYP_CALL_SET_VECTOR_BASE
	mcreq	p15, 4, r1, c12, c0, 0		// HVBAR; r0 is already 0
	beq	1f
	teq	r0, #HYP_CALL_JUMP
	bxeq	r1
	ldr	r0, =HYP_CALL_REFUSED
1:	eret
	.ltorg
	.size hyp_call_handler, . - hyp_call_handler
	.arch armv5te
