// The processor table and its one lookup, with the cache-off and flush
// routines that it names. One unbroken stretch of code: it runs from the
// old image while a relocation copies it, and the UEFI entry cleans it to
// memory as one range.
//
// No stack, no globals. MMU and caches on or off as the caller left them.
#include "tavro/arm/ctr.h"
#include "tavro/arm/id_mmfr.h"
#include "tavro/arm/protection_unit.h"
#include "tavro/arm/sctlr.h"
#include "startup/cache/cache_macros.h"

	.syntax unified
	.arm
	.section .text.startup.cache_table, "ax", %progbits

// dispatch_cache_routine
//   in:    r3 = slot offset in a row (PROCESSOR_ROW_CACHES_ON/_OFF/_FLUSH),
//          lr = return address of the entry point's caller; the routine's
//          own inputs (r0, r1, r4) pass through untouched
//   does:  runs the slot of the first row whose id matches MIDR under its
//          mask; an empty slot returns at once. The routine returns to lr.
//   out:   r9 = MIDR for the routine; r2 = the slot's contents, r12 = its
//          address
//   keeps: r0, r1, r4-r8, r10, r11, sp; changes r2, r3, r9, r12
//   state: no stack, MMU on or off
	.global dispatch_cache_routine
	.type dispatch_cache_routine, %function
dispatch_cache_routine:
	adr	r12, ProcessorTable
1:	mrc	p15, 0, r9, c0, c0, 0		// MIDR
	ldr	r2, [r12, #PROCESSOR_ROW_ID]
	eor	r9, r9, r2
	ldr	r2, [r12, #PROCESSOR_ROW_MASK]
	tst	r9, r2
	addne	r12, r12, #PROCESSOR_ROW_SIZE
	bne	1b				// the last row matches everything
	mrc	p15, 0, r9, c0, c0, 0
	ldr	r2, [r12, r3]!
	cmp	r2, #0
	moveq	pc, lr
	add	pc, r12, r2
	.size dispatch_cache_routine, . - dispatch_cache_routine

// One row: id, mask, then cache-on, cache-off and flush routine, each as an
// offset from its own slot (0: empty, nothing to do).
	.macro row id, mask, on=0, off=0, flush=0
	.word	\id, \mask
	.irp	routine, \on, \off, \flush
	.ifc	\routine, 0
	.word	0
	.else
	.word	\routine - .
	.endif
	.endr
	.endm

	.balign 4
	.global ProcessorTable
	.type ProcessorTable, %object
ProcessorTable:
	// ARM, bits 15:12 = 0: older ID layout
	row 0x41000000, 0xff00f000
	// ARM, ARMv3 old layout, parts 0x700-0x71f
	row 0x41007000, 0xfff8fe00
	// ARM, ARMv4T old layout, part 0x72x
	row 0x41807200, 0xffffff00, caches_on_v4, caches_off_v4
	// ARM, part 0x74x: protection unit, unified cache
	row 0x41007400, 0xff00ff00, caches_on_protection_unified, caches_off_protection_unified, flush_protection_unified
	// ARM, part 0x94x: protection unit, split caches
	row 0x41009400, 0xff00ff00, caches_on_protection_split, caches_off_protection_split, flush_protection_split
	// ARM926, ARMv5TEJ
	row 0x41069260, 0xff0ffff0, caches_on_v4, caches_off_v4, flush_test_clean
	// bits 15:12 = 0x7: older ID layout
	row 0x00007000, 0x0000f000
	// DEC, ARMv4, parts 0xa10-0xa11
	row 0x4401a100, 0xffffffe0, caches_on_v4, caches_off_v4, flush_by_reading
	// Intel, ARMv4, part 0xb11
	row 0x6901b110, 0xfffffff0, caches_on_v4, caches_off_v4, flush_by_reading
	// Marvell, variant 0, ARMv5TE, part 0x69x
	row 0x56056900, 0xffffff00, caches_on_v4, caches_off_v4, flush_by_reading
	// Marvell, variant 1, ARMv5TE, part 0x8xx
	row 0x56158000, 0xfffff000, caches_on_v4, caches_off_v4, flush_test_clean
	// Marvell, ARMv5TE
	row 0x56050000, 0xff0f0000, caches_on_v4, caches_off_v4, flush_test_clean
	// Faraday, bit 16 set, part 0x526, bit 0 set
	row 0x66015261, 0xff01fff1, caches_on_v4_invalidate_first, caches_off_v4, flush_whole_data_cache
	// ARMv4T
	row 0x00020000, 0x000f0000, caches_on_v4, caches_off_v4, flush_by_reading
	// ARMv5TE
	row 0x00050000, 0x000f0000, caches_on_v4, caches_off_v4, flush_by_reading
	// ARMv5TEJ
	row 0x00060000, 0x000f0000, caches_on_v4, caches_off_v4, flush_test_clean
	// ARMv6, part 0xbxx
	row 0x0007b000, 0x000ff000, caches_on_v6, caches_off_v4, flush_v6
	// CPUID scheme: ARMv7 and later
	row 0x000f0000, 0x000f0000, caches_on_v7, caches_off_v7, flush_v7
	// every other processor: caches left as they are
	row 0x00000000, 0x00000000
	.size ProcessorTable, . - ProcessorTable

// turn_caches_off
//   does:  the cache-off routine of the running processor's row: MMU or
//          protection unit and data cache off (and the write buffer, but on
//          the CPUID-scheme row); the instruction cache bit stays
//   keeps: r4-r8, r10, r11, sp; changes r0-r3, r9, r12
//   state: no stack, MMU on or off
	.global turn_caches_off
	.type turn_caches_off, %function
turn_caches_off:
	mov	r3, #PROCESSOR_ROW_CACHES_OFF
	b	dispatch_cache_routine
	.size turn_caches_off, . - turn_caches_off

// The cache-off routines, reached through turn_caches_off:
//   in: nothing; keep everything but r0 (and r2, r3, r9, r12 of the
//   dispatcher); state: no stack, MMU and caches on or off.

// caches_off_v4 (MMU rows of ARMv4 to ARMv6): MMU, data cache and write
// buffer off; both caches and the TLBs invalidated
	.global caches_off_v4
	.type caches_off_v4, %function
caches_off_v4:
	control_clear r0, SCTLR_M | SCTLR_C | SCTLR_W
	mov	r0, #0
	mcr	p15, 0, r0, c7, c7, 0		// invalidate I and D caches
	mcr	p15, 0, r0, c8, c7, 0		// invalidate TLBs
	mov	pc, lr
	.size caches_off_v4, . - caches_off_v4

// caches_off_v7 (CPUID-scheme row): MMU and data cache off; TLBs and
// branch predictor invalidated. The CP15 barriers were enabled by
// caches_on_v7 or flush_v7 before.
	.global caches_off_v7
	.type caches_off_v7, %function
caches_off_v7:
	control_clear r0, SCTLR_M | SCTLR_C
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		// TLBIALL
	mcr	p15, 0, r0, c7, c5, 6		// BPIALL
	mcr	p15, 0, r0, c7, c10, 4		// DSB
	mcr	p15, 0, r0, c7, c5, 4		// ISB
	mov	pc, lr
	.size caches_off_v7, . - caches_off_v7

// caches_off_protection_split: protection unit, data cache and write
// buffer off; both caches invalidated
	.global caches_off_protection_split
	.type caches_off_protection_split, %function
caches_off_protection_split:
	control_clear r0, PROTECTION_CONTROL_ENABLE | PROTECTION_CONTROL_DCACHE | PROTECTION_CONTROL_WBUFFER
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		// drain write buffer
	mcr	p15, 0, r0, c7, c6, 0		// invalidate D cache
	mcr	p15, 0, r0, c7, c5, 0		// invalidate I cache
	mov	pc, lr
	.size caches_off_protection_split, . - caches_off_protection_split

// caches_off_protection_unified: protection unit, cache and write buffer
// off; the cache invalidated
	.global caches_off_protection_unified
	.type caches_off_protection_unified, %function
caches_off_protection_unified:
	control_clear r0, PROTECTION_CONTROL_ENABLE | PROTECTION_CONTROL_DCACHE | PROTECTION_CONTROL_WBUFFER
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		// invalidate cache
	mov	pc, lr
	.size caches_off_protection_unified, . - caches_off_protection_unified

// flush_protection_unified: the cache writes through, so invalidating it is
// all there is to do.
	.global flush_protection_unified
	.type flush_protection_unified, %function
flush_protection_unified:
	return_if_deferred
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 0		// invalidate cache
	mov	pc, lr
	.size flush_protection_unified, . - flush_protection_unified

// flush_caches_to_memory
//   in:    r0 = start, r1 = end (exclusive), r4 = kernel_target with the
//          deferral flag (bit 0)
//   does:  the flush routine of the running processor's row: data cache
//          written back (over [r0, r1) or the whole cache) and instruction
//          cache invalidated; no data-cache work while the flag is set
//   keeps: r4-r8, sp; changes r0-r3, r9-r12
//   state: no stack, MMU on or off
	.global flush_caches_to_memory
	.type flush_caches_to_memory, %function
flush_caches_to_memory:
	mov	r3, #PROCESSOR_ROW_FLUSH
	b	dispatch_cache_routine
	.size flush_caches_to_memory, . - flush_caches_to_memory

// The flush routines, reached through flush_caches_to_memory:
//   in: r0 = start, r1 = end, r4 = kernel_target with the deferral flag,
//   r9 = MIDR from the dispatcher; change only r0-r3, r9-r12; state: no
//   stack, MMU and caches on or off.

// flush_v7 (CPUID-scheme row): whole data cache where L1 Harvard whole-cache
// maintenance exists, else by address over [r0, r1); then the barriers and
// the instruction cache, also while deferred.
	.global flush_v7
	.type flush_v7, %function
flush_v7:
	enable_cp15_barriers r2
	tst	r4, #CACHE_DEFERRAL_FLAG
	bne	3f
	mrc	p15, 0, r2, c0, c1, 5		// ID_MMFR1
	tst	r2, #ID_MMFR1_L1_HARVARD_MASK
	movne	r2, #0
	mcrne	p15, 0, r2, c7, c14, 0		// clean and invalidate D cache
	bne	3f
	cmp	r0, r1
	beq	3f				// empty range
	mrc	p15, 0, r2, c0, c0, 1		// CTR
	mov	r2, r2, lsr #CTR_DMINLINE_SHIFT
	and	r2, r2, #CTR_DMINLINE_MASK
	mov	r3, #CTR_WORD_BYTES
	mov	r3, r3, lsl r2			// line size
	sub	r2, r3, #1
	bic	r0, r0, r2			// first line
	sub	r1, r1, #1
	bic	r1, r1, r2			// last line
	// Stop on equality, not on an ordered compare: the range may cross
	// 2 GiB or end at 4 GiB.
2:	mcr	p15, 0, r0, c7, c14, 1		// DCCIMVAC
	cmp	r0, r1
	add	r0, r0, r3
	bne	2b
3:	mov	r2, #0
	mcr	p15, 0, r2, c7, c10, 4		// DSB
	mcr	p15, 0, r2, c7, c5, 0		// ICIALLU
	mcr	p15, 0, r2, c7, c10, 4		// DSB
	mcr	p15, 0, r2, c7, c5, 4		// ISB
	mov	pc, lr
	.size flush_v7, . - flush_v7

// flush_v6 (ARM11 row): whole data and unified caches unless deferred;
// instruction cache and write buffer always.
	.global flush_v6
	.type flush_v6, %function
flush_v6:
	mov	r2, #0
	tst	r4, #CACHE_DEFERRAL_FLAG
	mcreq	p15, 0, r2, c7, c14, 0		// clean and invalidate D cache
	mcr	p15, 0, r2, c7, c5, 0		// invalidate I cache
	mcreq	p15, 0, r2, c7, c15, 0		// clean and invalidate unified cache
	mcr	p15, 0, r2, c7, c10, 4		// drain write buffer
	mov	pc, lr
	.size flush_v6, . - flush_v6

// flush_by_reading (rows without a clean operation): reads one word per
// line over a cache's worth of the running code, which evicts every dirty
// line. Size and line length from CTR, or 64 KiB in 32-byte lines where
// there is no CTR (c0,c0,1 then reads as MIDR).
	.global flush_by_reading
	.type flush_by_reading, %function
flush_by_reading:
	return_if_deferred
	mov	r1, #0x10000			// bytes to read
	mov	r11, #32			// line size
	mrc	p15, 0, r3, c0, c0, 1		// CTR
	teq	r3, r9
	beq	1f
	mov	r12, r3, lsr #CTR_OLD_DSIZE_SHIFT
	and	r12, r12, #CTR_OLD_DSIZE_MASK
	mov	r1, #CTR_OLD_DSIZE_UNIT
	mov	r1, r1, lsl r12
	tst	r3, #CTR_OLD_DSIZE_M
	addne	r1, r1, r1, lsr #1
	mov	r12, r3, lsr #CTR_OLD_DLEN_SHIFT
	and	r12, r12, #CTR_OLD_DLEN_MASK
	mov	r11, #CTR_OLD_DLEN_UNIT
	mov	r11, r11, lsl r12
1:	adr	r0, flush_by_reading
	bic	r0, r0, #63
2:	ldr	r12, [r0], r11
	subs	r1, r1, r11
	bhi	2b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		// invalidate I cache
	mcr	p15, 0, r0, c7, c6, 0		// invalidate D cache
	mcr	p15, 0, r0, c7, c10, 4		// drain write buffer
	mov	pc, lr
	.size flush_by_reading, . - flush_by_reading

// flush_protection_split: clean and invalidate every data cache entry by
// segment and index (no whole-cache invalidate: it could drop dirty lines).
	.global flush_protection_split
	.type flush_protection_split, %function
flush_protection_split:
	return_if_deferred
	mov	r1, #(PROTECTION_DCACHE_SEGMENT_LAST << PROTECTION_DCACHE_SEGMENT_SHIFT)
1:	orr	r0, r1, #(PROTECTION_DCACHE_INDEX_LAST << PROTECTION_DCACHE_INDEX_SHIFT)
2:	mcr	p15, 0, r0, c7, c14, 2		// clean and invalidate D entry
	subs	r0, r0, #(1 << PROTECTION_DCACHE_INDEX_SHIFT)
	bcs	2b				// index 63 down to 0
	subs	r1, r1, #(1 << PROTECTION_DCACHE_SEGMENT_SHIFT)
	bcs	1b				// segment 7 down to 0
	b	invalidate_icache_drain
	.size flush_protection_split, . - flush_protection_split

// flush_test_clean: the processor finds the dirty lines itself; the test,
// clean and invalidate operation sets Z once none is left.
	.global flush_test_clean
	.type flush_test_clean, %function
flush_test_clean:
	return_if_deferred
1:	mrc	p15, 0, APSR_nzcv, c7, c14, 3
	bne	1b
	b	invalidate_icache_drain
	.size flush_test_clean, . - flush_test_clean

// flush_whole_data_cache (Faraday row)
	.global flush_whole_data_cache
	.type flush_whole_data_cache, %function
flush_whole_data_cache:
	return_if_deferred
	mov	r0, #0
	mcr	p15, 0, r0, c7, c14, 0		// clean and invalidate D cache
invalidate_icache_drain:
	mov	r0, #0
	mcr	p15, 0, r0, c7, c5, 0		// invalidate I cache
	mcr	p15, 0, r0, c7, c10, 4		// drain write buffer
	mov	pc, lr
	.size flush_whole_data_cache, . - flush_whole_data_cache
