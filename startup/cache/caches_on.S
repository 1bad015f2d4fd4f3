// Turning the caches on: the entry point, the cache-on routines of the
// processor table, the flat section table and the MMU switch-on.
//
// Everything here runs without a stack and without globals, possibly before
// the image has moved; MMU and caches are off on entry. Registers kept for
// the caller of turn_caches_on: r4 (kernel_target), r5, r7, r8, sp. Free:
// r0-r3, r6 (holds a routine's own return address), r9-r12.
#include "tavro/arm/id_mmfr.h"
#include "tavro/arm/protection_unit.h"
#include "tavro/arm/sctlr.h"
#include "tavro/arm/section.h"
#include "tavro/arm/ttbcr.h"
#include "startup/cache/cache_macros.h"

	.syntax unified
	.arm
	.section .text.startup.caches_on, "ax", %progbits

// enable_translation
//   in:    r0 = control register value being built, r3 = table base
//   out:   TTBR0 = table base, all domains manager, control register =
//          r0 + MMU, data cache and write buffer; returns once the new value
//          reads back
//   keeps: everything but r0, r1
//   state: no stack; MMU off on entry, on at return (flat map)
// The three steps sit in one 32-byte block so that they are fetched
// together while the MMU comes on. First in the section, so the alignment
// costs no padding inside it.
	.balign 32
	.global enable_translation
	.type enable_translation, %function
enable_translation:
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	p15, 0, r3, c2, c0, 0		// TTBR0
	mov	r1, #DACR_ALL_MANAGER		// assembles as mvn
	mcr	p15, 0, r1, c3, c0, 0		// DACR
	mcr	p15, 0, r0, c1, c0, 0		// control register
	mrc	p15, 0, r0, c1, c0, 0
	sub	pc, lr, r0, lsr #32		// wait for the read: lr - 0
	.size enable_translation, . - enable_translation

// turn_caches_on
//   in:    r4 = kernel_target, deferral flag clear
//   does:  the cache-on routine of the running processor's row (see
//          ProcessorTable); nothing for a row with an empty slot
//   keeps: r4, r5, r7, r8, sp; changes r0-r3, r6, r9-r12
//   state: no stack, MMU off
	.global turn_caches_on
	.type turn_caches_on, %function
turn_caches_on:
	mov	r3, #PROCESSOR_ROW_CACHES_ON
	b	dispatch_cache_routine
	.size turn_caches_on, . - turn_caches_on

// caches_on_v6 (ARM11 row)
//   as caches_on_v4, after switching to the unaligned access model with
//   alignment checking off
	.global caches_on_v6
	.type caches_on_v6, %function
caches_on_v6:
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	mcr	p15, 0, r0, c1, c0, 0
	// fall through
	.size caches_on_v6, . - caches_on_v6

// caches_on_v4 (MMU rows of ARMv4 to ARMv6)
//   in:    r4 = kernel_target; out: section_table built, MMU, caches and
//          write buffer on over the flat map
//   keeps: r4, r5, r7, r8; changes r0-r3, r6, r9-r12
//   state: no stack, MMU off on entry, on at return
	.global caches_on_v4
	.type caches_on_v4, %function
caches_on_v4:
	mov	r6, lr
	mov	r2, #SECTION_INSIDE_V4
	bl	build_section_table
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		// drain write buffer
	mcr	p15, 0, r0, c8, c7, 0		// invalidate I and D TLBs
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #(SCTLR_P | SCTLR_D)
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	b	translation_on_and_return
	.size caches_on_v4, . - caches_on_v4

// caches_on_v4_invalidate_first (Faraday row)
//   as caches_on_v4, but both caches are invalidated before the MMU goes on
//   and only the instruction cache bit is added to the control register
	.global caches_on_v4_invalidate_first
	.type caches_on_v4_invalidate_first, %function
caches_on_v4_invalidate_first:
	mov	r6, lr
	mov	r2, #SECTION_INSIDE_V4
	bl	build_section_table
	mov	r0, #0
	mcr	p15, 0, r0, c7, c7, 0		// invalidate I and D caches
	mcr	p15, 0, r0, c7, c10, 4		// drain write buffer
	mcr	p15, 0, r0, c8, c7, 0		// invalidate TLBs
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #SCTLR_I
translation_on_and_return:
	bl	enable_translation
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		// invalidate TLBs
	mov	pc, r6
	.size caches_on_v4_invalidate_first, . - caches_on_v4_invalidate_first

// caches_on_v7 (CPUID-scheme row)
//   in:    r4 = kernel_target; out: caches on, and with a VMSA the MMU on
//          over section_table; without one no table and no MMU
//   keeps: r4, r5, r7, r8; changes r0-r3, r6, r9-r12
//   state: no stack, MMU off on entry
	.global caches_on_v7
	.type caches_on_v7, %function
caches_on_v7:
	mov	r6, lr
	enable_cp15_barriers r0
	mrc	p15, 0, r10, c0, c1, 4		// ID_MMFR0
	ands	r10, r10, #ID_MMFR0_VMSA_MASK
	movne	r2, #SECTION_INSIDE_V7
	blne	build_section_table		// r3 = table base
	mov	r2, #0
	mcr	p15, 0, r2, c7, c10, 4		// DSB
	cmp	r10, #0
	mcrne	p15, 0, r2, c8, c7, 0		// TLBIALL
	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #SCTLR_TRE
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	orr	r0, r0, #SCTLR_U
	orrne	r0, r0, #SCTLR_M
	mcrne	p15, 0, r3, c2, c0, 0		// TTBR0
	movne	r1, #DACR_DOMAIN0_CLIENT_REST_MANAGER	// assembles as mvn
	mcrne	p15, 0, r1, c3, c0, 0		// DACR
	mrcne	p15, 0, r1, c2, c0, 2		// TTBCR
	bicne	r1, r1, #TTBCR_EAE
	bicne	r1, r1, #(TTBCR_PD0 | TTBCR_N_MASK)
	mcrne	p15, 0, r1, c2, c0, 2
	mcr	p15, 0, r2, c7, c5, 4		// ISB
	mcr	p15, 0, r0, c1, c0, 0
	mrc	p15, 0, r0, c1, c0, 0
	mcr	p15, 0, r2, c7, c5, 4		// ISB
	mov	pc, r6
	.size caches_on_v7, . - caches_on_v7

// caches_on_protection_split (ARM946-style protection unit, split caches)
//   out:   region 7 covers all memory, cacheable, bufferable, full access;
//          protection unit, caches and write buffer on
//   keeps: everything but r0
//   state: no stack, protection unit off on entry
	.global caches_on_protection_split
	.type caches_on_protection_split, %function
caches_on_protection_split:
	mov	r0, #PROTECTION_REGION_ALL
	mcr	p15, 0, r0, c6, c7, 0		// region 7, data
	mcr	p15, 0, r0, c6, c7, 1		// region 7, instructions
	mov	r0, #PROTECTION_REGION7_BIT
	mcr	p15, 0, r0, c2, c0, 0		// data cacheable
	mcr	p15, 0, r0, c2, c0, 1		// instruction cacheable
	mcr	p15, 0, r0, c3, c0, 0		// bufferable
	mov	r0, #PROTECTION_REGION7_AP_FULL
	mcr	p15, 0, r0, c5, c0, 1		// instruction access permissions
	mcr	p15, 0, r0, c5, c0, 0		// data access permissions
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		// drain write buffer
	mcr	p15, 0, r0, c7, c5, 0		// invalidate I cache
	mcr	p15, 0, r0, c7, c6, 0		// invalidate D cache
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #(PROTECTION_CONTROL_ENABLE | PROTECTION_CONTROL_DCACHE | PROTECTION_CONTROL_WBUFFER | PROTECTION_CONTROL_BIT5)
	orr	r0, r0, #PROTECTION_CONTROL_ICACHE
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		// invalidate I cache
	mcr	p15, 0, r0, c7, c6, 0		// invalidate D cache
	mov	pc, lr
	.size caches_on_protection_split, . - caches_on_protection_split

// caches_on_protection_unified (ARM740-style protection unit, one cache)
//   out:   region 7 covers all memory, cacheable, bufferable, full access;
//          protection unit, cache and write buffer on
//   keeps: everything but r0
//   state: no stack, protection unit off on entry
	.global caches_on_protection_unified
	.type caches_on_protection_unified, %function
caches_on_protection_unified:
	mov	r0, #PROTECTION_REGION_ALL
	mcr	p15, 0, r0, c6, c7, 0		// region 7
	mov	r0, #PROTECTION_REGION7_BIT
	mcr	p15, 0, r0, c2, c0, 0		// cacheable
	mcr	p15, 0, r0, c3, c0, 0		// bufferable
	mov	r0, #PROTECTION_REGION7_AP_FULL
	mcr	p15, 0, r0, c5, c0, 0		// access permissions
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		// invalidate cache
	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #(PROTECTION_CONTROL_ENABLE | PROTECTION_CONTROL_DCACHE | PROTECTION_CONTROL_WBUFFER)
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		// invalidate cache
	mov	pc, lr
	.size caches_on_protection_unified, . - caches_on_protection_unified

// build_section_table
//   in:    r4 = kernel_target, r2 = inside attributes (bits 4:1)
//   out:   r3 = T, the table base: (kernel_target - 16 KiB) rounded down to
//          16 KiB; 4096 flat section entries there, cacheable inside the
//          256 MiB window from T rounded down to 256 KiB (a window that
//          would pass 4 GiB ends at the top of the address space instead of
//          wrapping), uncached outside, and the section running this code
//          and the next one cacheable
//   keeps: r4-r8, r10, sp; changes r0-r3, r9, r11, r12
//   state: no stack, MMU off
	.global build_section_table
	.type build_section_table, %function
build_section_table:
	sub	r3, r4, #SECTION_TABLE_SIZE
	mov	r3, r3, lsr #SECTION_TABLE_SHIFT
	mov	r3, r3, lsl #SECTION_TABLE_SHIFT
	mov	r0, r3, lsr #SECTION_WINDOW_SHIFT
	mov	r0, r0, lsl #SECTION_WINDOW_SHIFT	// window start W
	adds	r1, r0, #SECTION_WINDOW_SIZE		// window end E
	mvncs	r1, #0					// past 4 GiB: up to the top
	orr	r2, r2, #SECTION_AP_FULL
	mov	r11, #(SECTION_OUTSIDE & ~SECTION_TYPE)
	orr	r11, r11, #SECTION_TYPE
	mov	r9, #0					// section base
1:	cmp	r9, r0
	cmphs	r1, r9					// hi: W <= base < E
	orrhi	r12, r9, r2
	orrls	r12, r9, r11
	str	r12, [r3, r9, lsr #(SECTION_SHIFT - 2)]
	adds	r9, r9, #SECTION_SIZE
	bcc	1b
	// The code that is running and the MiB after it stay cacheable. In the
	// topmost MiB there is no next section: only its own entry is written.
	adr	r12, build_section_table
	mov	r9, r12, lsr #SECTION_SHIFT
	orr	r12, r2, r9, lsl #SECTION_SHIFT
	str	r12, [r3, r9, lsl #2]
	adds	r12, r12, #SECTION_SIZE
	add	r9, r9, #1
	strcc	r12, [r3, r9, lsl #2]
	mov	pc, lr
	.size build_section_table, . - build_section_table
