// Raw entry: the code that runs only before the image may move. A boot
// loader enters offset 0 of the file, whose header branches here.

#include "startup/macros.h"
#include "tavro/arm/cpsr.h"
#include "tavro/arm/semihosting.h"
#include "tavro/image_layout.h"

	.syntax unified
	.arm
	allow_hyp_instructions
	.section .text.startup.entry, "ax", %progbits

// startup_entry
// In:    r1 = machine number, r2 = boot data (r0 is not read). Any PL1 mode,
//        HYP mode, or user mode with a semihosting monitor; physical
//        addresses; no stack.
// Out:   falls through to choose_kernel_target in SVC mode with IRQ and FIQ
//        masked; r7 = machine number, r8 = boot data, SPSR_svc = the entry
//        CPSR (the HYP marker).
// Uses:  r0-r4, r7-r9 and lr.
// State: no stack, no globals; MMU as the boot loader left it (off).
	.global startup_entry
	.type startup_entry, %function
startup_entry:
	mrs	r9, cpsr		// entry CPSR; prepare_hyp_mode keeps r9
	bl	prepare_hyp_mode	// changes only r4 and r7
	mov	r7, r1
	mov	r8, r2
	tst	r9, #CPSR_MODE_LOW_BITS
	bne	1f
	mov	r0, #SEMIHOSTING_ENTER_SVC	// user mode: ask the monitor for SVC
	svc	#SEMIHOSTING_SVC_IMMEDIATE
1:	enter_svc_masked r0, r1
	msr	spsr_cxsf, r9
	.size startup_entry, . - startup_entry

// choose_kernel_target
// In:    r7 = machine number, r8 = boot data, SVC mode, no stack yet.
// Out:   continues at test_kernel_overlap with r4 = kernel target, bit 0 set
//        when turning the caches on is deferred, and the caches on otherwise.
// Uses:  r0-r3, r9-r12, sp (a temporary stack at this image's stack top,
//        rounded up to 8), lr. Keeps r7, r8.
// State: globals not ready (the image may still move); MMU and caches off.
	.global choose_kernel_target
	.type choose_kernel_target, %function
choose_kernel_target:
	adr	r0, choose_kernel_target
	and	r0, r0, #RAM_START_MASK		// provisional RAM start
	address_from r1, r2, .Lstack_top
	align_stack_top r1, r1
	mov	sp, r1
	mov	r1, r8
	bl	memory_start_from_tree		// AAPCS: keeps r4-r11
	add	r4, r0, #KERNEL_LOAD_OFFSET
	adr	r0, choose_kernel_target
	cmp	r4, r0
	bls	1f				// target at or below the code
	address_from r1, r2, .Ldeferral_end
	cmp	r4, r1
	bhs	1f				// target far above the image
	orr	r4, r4, #CACHE_DEFERRAL_FLAG
	b	test_kernel_overlap
1:	bl	turn_caches_on			// keeps r4, r5, r7, r8, sp
	b	test_kernel_overlap
	.size choose_kernel_target, . - choose_kernel_target

	.p2align 2
.Lstack_top:
	.word	startup_stack_top - .
.Ldeferral_end:
	.word	bss_limit + CACHE_DEFERRAL_REACH - .
