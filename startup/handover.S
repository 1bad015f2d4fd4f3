// The end of the start-up path: the jump into the kernel, the HYP vectors
// that enter it in HYP mode, and the internal entry used after UEFI. This
// stretch follows the cache-off and flush routines without a gap, so that
// startup_from_uefi can clean it to memory as one range.

#include "startup/macros.h"
#include "tavro/arm/cpsr.h"
#include "tavro/arm/hyp.h"
#include "tavro/arm/sctlr.h"
#include "tavro/handover.h"
#include "tavro/image_layout.h"

	.syntax unified
	.arm
	allow_hyp_instructions
	.section .text.startup.handover, "ax", %progbits

// hyp_handover_vectors: installed in HVBAR just before the kernel is entered
// in HYP mode. Slot 0x14 (HVC from SVC mode) enters the kernel; slot 0x08
// (HVC in HYP mode, the UEFI case that stays in HYP) turns the HYP MMU and
// data cache off first. Every other exception stops in its slot.
	.balign HYP_VECTOR_ALIGN
	.global hyp_handover_vectors
	.type hyp_handover_vectors, %object
hyp_handover_vectors:
	b	.			// 0x00
	b	.			// 0x04 undefined instruction
	b	hyp_mmu_off_and_hand_over	// 0x08 HVC in HYP mode
	b	.			// 0x0c prefetch abort
	b	.			// 0x10 data abort
	b	hand_over_to_kernel	// 0x14 HYP trap
	b	.			// 0x18 IRQ
	b	.			// 0x1c FIQ
	.size hyp_handover_vectors, . - hyp_handover_vectors

// hyp_mmu_off_and_hand_over
// In:    HYP mode; r4 = kernel target, r7 = machine number, r8 = boot data.
// Out:   HSCTLR MMU and data cache bits clear; continues at
//        hand_over_to_kernel. Uses r0.
// State: no stack; taken as the HVC exception, never returns.
	.type hyp_mmu_off_and_hand_over, %function
hyp_mmu_off_and_hand_over:
	mrc	p15, 4, r0, c1, c0, 0
	bic	r0, r0, #(HSCTLR_M | HSCTLR_C)
	mcr	p15, 4, r0, c1, c0, 0
	isb
	.size hyp_mmu_off_and_hand_over, . - hyp_mmu_off_and_hand_over

// hand_over_to_kernel
// In:    r4 = kernel target, r7 = machine number, r8 = boot data; MMU and
//        data cache off, caches cleaned over the kernel.
// Out:   the kernel, with r0 = 0, r1 = machine number, r2 = boot data.
// State: no stack; SVC or HYP mode, the mode the kernel starts in.
	.global hand_over_to_kernel
	.type hand_over_to_kernel, %function
hand_over_to_kernel:
	mov	r0, #KERNEL_ENTRY_R0
	mov	r1, r7
	mov	r2, r8
	bx	r4
	.size hand_over_to_kernel, . - hand_over_to_kernel

// startup_from_uefi
// In:    r0 = kernel target, r1 = new device tree, r2 = its total size (the
//        UefiHandOver contract); SVC or HYP mode, MMU and caches as the
//        firmware left them; boot services are gone. No stack.
// Out:   never returns: joins the raw path at apply_load_displacement with
//        r4 = kernel target (bit 0 set when the caches go on after the BSS
//        clear), r7 = UEFI_MACHINE_NUMBER, r8 = the tree, sp = stack top
//        (rounded up to 8, as on the raw path).
	.global startup_from_uefi
	.type startup_from_uefi, %function
startup_from_uefi:
	mov	r4, r0
	mov	r8, r1
	mov	r6, r2
	// The code that runs with the caches going off must be in memory.
	address_from r0, r2, .Ldispatch_start
	address_from r1, r2, .Lhandover_end
	bl	flush_caches_to_memory		// keeps r4-r8
	mrs	r0, cpsr
	msr	spsr_cxsf, r0			// HYP marker, unless replaced below
	and	r0, r0, #CPSR_MODE_MASK
	cmp	r0, #CPSR_MODE_HYP
	beq	1f
	mrc	p15, 0, r0, c1, c0, 0		// SCTLR
	tst	r0, #SCTLR_M
	orreq	r4, r4, #CACHE_DEFERRAL_FLAG	// MMU off: caches on after the BSS clear
	b	3f
1:	mrc	p15, 4, r0, c1, c0, 0		// HSCTLR
	tst	r0, #HSCTLR_M
	beq	2f
	// HYP with its MMU on: stay in HYP under the firmware's tables.
	bic	r0, r0, #HSCTLR_TE
	mcr	p15, 4, r0, c1, c0, 0
	address_from r0, r1, .Lhyp_handover_vectors
	mcr	p15, 4, r0, c12, c0, 0		// HVBAR
	isb
	b	3f
	// HYP with its MMU off: unpack in SVC mode, return to HYP at the end.
2:	mov	r5, r4
	bl	prepare_hyp_mode		// changes only r4 and r7
	mov	r4, r5
	enter_svc_masked r0, r1
	mov	r0, #CPSR_MODE_HYP
	msr	spsr_cxsf, r0
	orr	r4, r4, #CACHE_DEFERRAL_FLAG
3:	mov	r0, r8
	add	r1, r8, r6
	bl	flush_caches_to_memory		// the tree reaches memory
	address_from r0, r1, .Lstack_top
	align_stack_top r0, r0
	mov	sp, r0
	mov	r7, #UEFI_MACHINE_NUMBER		// assembles as mvn
	b	apply_load_displacement
	.size startup_from_uefi, . - startup_from_uefi

	.p2align 2
.Ldispatch_start:
	.word	dispatch_cache_routine - .
.Lhandover_end:
	.word	startup_handover_end - .
.Lhyp_handover_vectors:
	.word	hyp_handover_vectors - .
.Lstack_top:
	.word	startup_stack_top - .
