// Hand-over harness entry and the calls that C++ cannot make: the jump into
// the image and the system registers of the flat maps.
#include "tavro/arm/cpsr.h"
#include "tavro/arm/hyp.h"
#include "tavro/arm/sctlr.h"
#include "tests/handover/handover.h"

	.syntax unified
	.arm
	.arch	armv7-a
	.arch_extension virt

// Scratch memory of the harness: the stack grows down from here.
	.equ	STACK_OFFSET, 0x10000

	.section .text.entry, "ax", %progbits
	.global harness_entry
// In:    r2 = QEMU's device tree; SVC or HYP mode, MMU off, as QEMU's -kernel
//        loader starts a raw image.
// Out:   never returns: harness_main ends in the image or in a semihosting exit.
harness_entry:
	adr	r4, harness_entry
	add	sp, r4, #STACK_OFFSET
	mrs	r0, cpsr
	mov	r1, r2
	bl	harness_main
	b	.

	.text
// void enter_image(entry, kernel_target, tree, tree_size): branches to
// entry with r0-r2 = UefiHandOver. No return.
	.global enter_image
	.type enter_image, %function
enter_image:
	mov	r12, r0
	mov	r0, r1
	mov	r1, r2
	mov	r2, r3
	bx	r12

// void enable_svc_map(table): TTBR0 = table, TTBCR 0 (short descriptors,
// TTBR0 for everything), domains client, TLB and I-cache invalidated, then
// MMU, data and instruction caches on. Uses r0-r1.
	.global enable_svc_map
	.type enable_svc_map, %function
enable_svc_map:
	mcr	p15, 0, r0, c2, c0, 0		// TTBR0
	mov	r1, #0
	mcr	p15, 0, r1, c2, c0, 2		// TTBCR
	ldr	r1, =FLAT_DACR_CLIENT
	mcr	p15, 0, r1, c3, c0, 0		// DACR
	mov	r1, #0
	mcr	p15, 0, r1, c8, c7, 0		// TLBIALL
	mcr	p15, 0, r1, c7, c5, 0		// ICIALLU
	dsb
	isb
	mrc	p15, 0, r1, c1, c0, 0
	orr	r1, r1, #(SCTLR_M | SCTLR_C)
	orr	r1, r1, #SCTLR_I
	mcr	p15, 0, r1, c1, c0, 0
	isb
	bx	lr

// void enable_hyp_map(table): HYP mode only. HMAIR0, HTCR, HTTBR = table
// (long descriptors), HYP TLB and I-cache invalidated, then the HYP MMU,
// data and instruction caches on. Uses r0-r1.
	.global enable_hyp_map
	.type enable_hyp_map, %function
enable_hyp_map:
	ldr	r1, =HMAIR0_FLAT
	mcr	p15, 4, r1, c10, c2, 0		// HMAIR0
	ldr	r1, =HTCR_FLAT
	mcr	p15, 4, r1, c2, c0, 2		// HTCR
	mov	r1, #0
	mcrr	p15, 4, r0, r1, c2		// HTTBR
	mcr	p15, 4, r1, c8, c7, 0		// TLBIALLH
	mcr	p15, 0, r1, c7, c5, 0		// ICIALLU
	dsb
	isb
	mrc	p15, 4, r1, c1, c0, 0
	orr	r1, r1, #(HSCTLR_M | HSCTLR_C)
	orr	r1, r1, #SCTLR_I
	mcr	p15, 4, r1, c1, c0, 0
	isb
	bx	lr

// uint32_t read_sctlr(), read_hsctlr()
	.global read_sctlr
read_sctlr:
	mrc	p15, 0, r0, c1, c0, 0
	bx	lr
	.global read_hsctlr
read_hsctlr:
	mrc	p15, 4, r0, c1, c0, 0
	bx	lr
	.ltorg
