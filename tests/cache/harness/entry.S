// Cache harness: entry, the drop from HYP mode, and the calls that the C++
// part cannot make itself (register contracts, HVCs, system registers).
// ARMv4 instructions only outside the HYP paths: the harness also runs on
// StrongARM.
#include "startup/macros.h"
#include "tavro/arm/cpsr.h"
#include "tavro/arm/hyp.h"
#include "tavro/arm/id_pfr.h"

	.syntax unified
	.arm

// Scratch memory of the harness: the stack grows down from here.
	.equ	STACK_OFFSET, 0x10000

	.section .text.entry, "ax", %progbits
	.global harness_entry
harness_entry:
	mrs	r8, cpsr
	adr	r9, harness_entry
	add	sp, r9, #STACK_OFFSET
	and	r0, r8, #CPSR_MODE_MASK
	teq	r0, #CPSR_MODE_HYP
	adrne	r1, hyp_record
	bne	enter_main
	.arch armv7-a
	.arch_extension virt
	// HYP mode: seed HDCR and SCTLR, run prepare_hyp_mode, record both
	// before and after, then drop to SVC as the start-up path does.
	adr	r1, hyp_record
	ldr	r0, hyp_seed_hdcr
	mcr	p15, 4, r0, c1, c1, 1
	mrc	p15, 4, r0, c1, c1, 1
	str	r0, [r1, #0]
	ldr	r0, hyp_seed_sctlr
	mcr	p15, 0, r0, c1, c0, 0
	mrc	p15, 0, r0, c1, c0, 0
	str	r0, [r1, #4]
	mov	r5, r1
	bl	prepare_hyp_mode
	mov	r1, r5
	str	r4, [r1, #8]
	mrc	p15, 4, r0, c1, c1, 1
	str	r0, [r1, #12]
	mrc	p15, 0, r0, c1, c0, 0
	str	r0, [r1, #16]
	mrc	p15, 4, r0, c12, c0, 0		// HVBAR
	str	r0, [r1, #20]
	mrc	p15, 4, r0, c1, c0, 0		// HSCTLR
	str	r0, [r1, #24]
	mrc	p15, 0, r0, c0, c1, 1		// ID_PFR1
	str	r0, [r1, #28]
	tst	r0, #ID_PFR1_GIC_MASK
	mrcne	p15, 4, r0, c12, c9, 5		// ICC_HSRE
	strne	r0, [r1, #32]
	mrcne	p15, 4, r0, c12, c11, 0		// ICH_HCR
	strne	r0, [r1, #36]
	enter_svc_masked r0, r1
	add	sp, r9, #STACK_OFFSET
	adr	r1, hyp_record
	.arch armv4
enter_main:
	mov	r0, r8
	bl	harness_main
	b	.

hyp_seed_hdcr:	.word 0x000f6ffa
hyp_seed_sctlr:	.word 0x00dd01d8
// HDCR and SCTLR before, r4, HDCR, SCTLR, HVBAR, HSCTLR, ID_PFR1 and,
// with the GIC system registers, ICC_HSRE and ICH_HCR after
// prepare_hyp_mode: filled in HYP mode, read by harness_main.
	.balign 4
hyp_record:	.space 40

	.text
// uint32_t call_checked(entry, r0, r1, r4): calls entry with those inputs
// and patterns in r5-r11; returns a mask of the registers among r4-r11 and
// sp (bit 13) that changed.
	.global call_checked
	.type call_checked, %function
call_checked:
	push	{r4-r11, lr}
	push	{r3}
	mov	r12, r0
	mov	r0, r1
	mov	r1, r2
	mov	r4, r3
	ldr	r5, pattern
	.irp	reg, 6, 7, 8, 9, 10, 11
	add	r\reg, r5, #(\reg - 5)
	.endr
	mov	r3, sp
	str	r3, saved_sp
	mov	lr, pc
	mov	pc, r12
	mov	r12, #0
	ldr	r3, saved_sp
	cmp	sp, r3
	orrne	r12, r12, #(1 << 13)
	movne	sp, r3
	ldr	r0, [sp]
	cmp	r4, r0
	orrne	r12, r12, #(1 << 4)
	ldr	r0, pattern
	.irp	reg, 5, 6, 7, 8, 9, 10, 11
	cmp	r\reg, r0
	orrne	r12, r12, #(1 << \reg)
	add	r0, r0, #1
	.endr
	add	sp, sp, #4
	mov	r0, r12
	pop	{r4-r11, pc}
pattern:	.word 0x5a5a0000
saved_sp:	.word 0

// uint32_t build_table(kernel_target, attributes): runs build_section_table,
// returns the table base.
	.global build_table
	.type build_table, %function
build_table:
	push	{r4-r11, lr}
	mov	r4, r0
	mov	r2, r1
	bl	build_section_table
	mov	r0, r3
	pop	{r4-r11, pc}

// uint32_t build_table_address(): where build_section_table runs.
	.global build_table_address
	.type build_table_address, %function
build_table_address:
	ldr	r0, 1f
2:	add	r0, pc, r0
	mov	pc, lr
1:	.word	build_section_table - (2b + 8)

// System registers the checks read: MIDR, SCTLR, TTBR0, DACR, TTBCR,
// protection region 7, and the HYP registers.
	.macro reader name, op
	.global \name
	.type \name, %function
\name:
	\op
	mov	pc, lr
	.endm
	reader read_midr,    "mrc p15, 0, r0, c0, c0, 0"
	reader read_sctlr,   "mrc p15, 0, r0, c1, c0, 0"
	reader read_ttbr0,   "mrc p15, 0, r0, c2, c0, 0"
	reader read_dacr,    "mrc p15, 0, r0, c3, c0, 0"
	reader read_ttbcr,   "mrc p15, 0, r0, c2, c0, 2"
	reader read_region7, "mrc p15, 0, r0, c6, c7, 0"

	.arch armv7-a
	.arch_extension virt
// uint32_t hyp_call(number, argument): a raw HVC, r0 back.
	.global hyp_call
	.type hyp_call, %function
hyp_call:
	hvc	#0
	bx	lr

// Vectors whose HYP trap slot answers call HYP_READ_VECTOR_BASE with HVBAR
// and passes everything else to the stub's handler: shows where HVBAR
// points after a move.
	.equ	HYP_READ_VECTOR_BASE, 0x100
	.balign HYP_VECTOR_ALIGN
	.global reading_vectors
reading_vectors:
	.rept	5
	b	.
	.endr
	b	1f
	b	.
	b	.
1:	teq	r0, #HYP_READ_VECTOR_BASE
	bne	hyp_call_handler
	mrc	p15, 4, r0, c12, c0, 0
	eret

// uint32_t reading_vectors_address()
	.global reading_vectors_address
reading_vectors_address:
	adr	r0, reading_vectors
	bx	lr

// void jump_in_hyp_with(target, failures): hvc_jump_in_hyp to target with
// r2 = failures and r3 = the stack below the caller's frames (the call
// changes only r0 and r1).
	.global jump_in_hyp_with
jump_in_hyp_with:
	mov	r2, r1
	mov	r3, sp
	b	hvc_jump_in_hyp

// Reached in HYP mode: hyp_jump_reached(mode, failures) on the SVC stack.
	.global hyp_jump_target
hyp_jump_target:
	mov	sp, r3
	mov	r1, r2
	mrs	r0, cpsr
	and	r0, r0, #CPSR_MODE_MASK
	b	hyp_jump_reached

	.global hyp_jump_target_address
hyp_jump_target_address:
	adr	r0, hyp_jump_target
	bx	lr
	.arch armv4
