// The part of the start-up path that a relocation copies: the overlap test,
// the copy itself, the fix-up of the global offset table, the BSS clear and
// the unpack. A relocated copy re-enters at test_kernel_overlap.
//
// Registers kept from here to the hand-over: r4 = kernel target (bit 0: the
// caches are still to be turned on), r7 = machine number, r8 = boot data;
// the HYP marker is the mode field of the current SPSR.

#include "startup/macros.h"
#include "tavro/arm/cpsr.h"
#include "tavro/arm/hyp.h"
#include "tavro/arm/section.h"
#include "tavro/image_layout.h"

	.syntax unified
	.arm
	allow_hyp_instructions
	.section .text.startup.relocatable, "ax", %progbits

// test_kernel_overlap
// In:    r4, r7, r8 as above; SVC mode; caches on or deferred.
// Out:   apply_load_displacement when the kernel cannot reach this image,
//        else relocate_above_kernel with r6 = decoded size; a kernel that
//        ends past 4 GiB (an end of exactly 4 GiB fits) halts in
//        kernel_beyond_address_space.
// Uses:  r0-r3, r6, sp (set to this image's stack top, rounded up to 8).
// State: globals not ready; runs in the image as loaded and again in its copy.
	.balign RELOCATION_BLOCK_SIZE	// the copy's source start
	.global test_kernel_overlap
	.type test_kernel_overlap, %function
test_kernel_overlap:
	address_from r0, r1, .Lstack_top
	align_stack_top r1, r0
	mov	sp, r1
	address_from r1, r2, .Lsize_word
	load_unaligned_word r6, r1, r2
	bic	r3, r4, #CACHE_DEFERRAL_FLAG
	adds	r3, r3, r6			// kernel end; 0 with a carry: 4 GiB
	bhi	kernel_beyond_address_space	// a carry and not 0: past 4 GiB
	address_from r1, r2, .Lheap_end
	add	r1, r1, #SECTION_TABLE_SIZE
	cmp	r4, r1
	bhs	apply_load_displacement		// kernel and table above the heap
	adds	r3, r4, r6			// with the flag, as the test reads it
	bcs	relocate_above_kernel		// ends at 4 GiB: above all code
	adr	r2, apply_load_displacement
	cmp	r3, r2
	bls	apply_load_displacement		// kernel ends below the live code
	.size test_kernel_overlap, . - test_kernel_overlap

// relocate_above_kernel
// In:    r4, r7, r8 kept; r6 = decoded size.
// Out:   jumps to test_kernel_overlap in the copy, which lies above the
//        kernel's end; the old image is not used again. When the copy with
//        its BSS, stack and heap would pass 4 GiB, halts in
//        kernel_beyond_address_space before anything is written.
// Uses:  r0-r3, r5, r6, r9-r12, lr. Runs from the old image while it copies:
//        everything it calls lies less than RELOCATION_REACH above
//        apply_load_displacement, below the destination.
// State: no stack in use, globals not ready; caches as chosen before.
	.global relocate_above_kernel
	.type relocate_above_kernel, %function
relocate_above_kernel:
	adds	r9, r4, r6
	addscc	r9, r9, #RELOCATION_HEADROOM
	bcs	kernel_beyond_address_space	// no room above the kernel
	bic	r9, r9, #(RELOCATION_DEST_ALIGN - 1)	// destination
	adr	r5, test_kernel_overlap
	bic	r5, r5, #(RELOCATION_BLOCK_SIZE - 1)	// source start
	// The copy's whole extent, up to the end of its heap, must fit below
	// 4 GiB (ending exactly there is fine); else the top-down copy would
	// store at address 0 and up first.
	address_from r0, r1, .Lheap_end
	sub	r0, r0, r5
	adds	r0, r0, r9
	bhi	kernel_beyond_address_space
	mrs	r0, spsr
	and	r0, r0, #CPSR_MODE_MASK
	cmp	r0, #CPSR_MODE_HYP
	bne	1f
	// The kernel may overwrite the old vectors: HVBAR moves to the copy's.
	address_from r0, r1, .Lhyp_trap_vectors
	sub	r0, r0, r5
	add	r0, r0, r9
	bl	hvc_set_vector_base		// changes only r0, r1
1:	address_from r6, r0, .Limage_data_end
	sub	r6, r6, r5
	add	r6, r6, #(RELOCATION_BLOCK_SIZE - 1)
	bic	r6, r6, #(RELOCATION_BLOCK_SIZE - 1)	// length
	add	lr, r9, r6			// copy top-down: the destination
	add	r6, r6, r5			// lies above the source
2:	ldmdb	r6!, {r0-r3, r9-r12}
	stmdb	lr!, {r0-r3, r9-r12}
	cmp	r6, r5
	bhi	2b
	sub	r5, lr, r5			// displacement of the copy
	mov	r0, lr
	address_from r1, r2, .Lstack_top
	add	r1, r1, r5
	bl	flush_caches_to_memory		// keeps r4-r8
	adr	r0, test_kernel_overlap
	add	r0, r0, r5
	bx	r0
	.size relocate_above_kernel, . - relocate_above_kernel

// kernel_beyond_address_space: a kernel that would end past 4 GiB (or
// leave no room below 4 GiB above it for the copy) cannot be unpacked.
// Stops silently, as every fatal error of the path does; no globals are
// usable yet.
	.type kernel_beyond_address_space, %function
kernel_beyond_address_space:
	b	kernel_beyond_address_space
	.size kernel_beyond_address_space, . - kernel_beyond_address_space

// apply_load_displacement
// In:    r4, r7, r8 kept; sp = stack top of the image that unpacks; on the
//        UEFI path reached from startup_from_uefi.
// Out:   falls through to clear_uninitialised_data with r2 = BSS start and
//        r3 = BSS end; every GOT word moved by the load displacement.
// Uses:  r0-r3, r9-r11.
// State: no stack in use; the image is final.
	.global apply_load_displacement
	.type apply_load_displacement, %function
apply_load_displacement:
	adr	r0, link_address_table
	ldmia	r0, {r1, r2, r3, r9, r10}
	subs	r1, r0, r1
	beq	clear_uninitialised_data
	add	r2, r2, r1
	add	r3, r3, r1
	add	r9, r9, r1
	add	r10, r10, r1
	b	2f
1:	ldr	r11, [r9]
	add	r11, r11, r1
	str	r11, [r9], #4
2:	cmp	r9, r10
	blo	1b
	.size apply_load_displacement, . - apply_load_displacement

// clear_uninitialised_data
// In:    r2 = BSS start, r3 = BSS end (run-time addresses).
// Out:   the BSS reads zero; the last step may store up to 12 bytes past its
//        end, into the unused bottom of the stack.
// Uses:  r0-r2, r9-r11.
// State: no stack in use; GOT adjusted.
	.global clear_uninitialised_data
	.type clear_uninitialised_data, %function
clear_uninitialised_data:
	mov	r0, #0
	mov	r1, #0
	mov	r9, #0
	mov	r10, #0
1:	stmia	r2!, {r0, r1, r9, r10}
	cmp	r2, r3
	blo	1b
	.size clear_uninitialised_data, . - clear_uninitialised_data

// unpack_and_hand_over
// In:    r4, r7, r8 kept; sp = stack top; globals ready.
// Out:   enters the kernel through hand_over_to_kernel, in HYP mode by way
//        of hyp_handover_vectors when the HYP marker says so.
// Uses:  everything but r4, r7, r8.
// State: calls unpack_kernel on the start-up stack, with the heap from the
//        stack top (rounded up to 8) to decompressor_heap_end; caches on or
//        turned on here, off at the end.
	.global unpack_and_hand_over
	.type unpack_and_hand_over, %function
unpack_and_hand_over:
	tst	r4, #CACHE_DEFERRAL_FLAG
	beq	1f
	bic	r4, r4, #CACHE_DEFERRAL_FLAG
	bl	turn_caches_on
1:	mov	r0, r4
	address_from r1, r2, .Lstack_top
	align_stack_top r1, r1
	address_from r2, r3, .Lheap_end
	bl	unpack_kernel			// returns only on success
	address_from r1, r2, .Lsize_word
	load_unaligned_word r3, r1, r2
	mov	r0, r4
	add	r1, r4, r3
	bl	flush_caches_to_memory
	bl	turn_caches_off
	mrs	r0, spsr
	and	r0, r0, #CPSR_MODE_MASK
	cmp	r0, #CPSR_MODE_HYP
	bne	hand_over_to_kernel
	address_from r0, r1, .Lhyp_handover_vectors
	bl	hvc_set_vector_base
	hvc	#0				// enters the kernel in HYP mode
3:	b	3b
	.size unpack_and_hand_over, . - unpack_and_hand_over

// Link addresses, recorded at link time: the table's own first, so that the
// difference to its run-time address is the load displacement.
	.p2align 2
	.type link_address_table, %object
link_address_table:
	.word	link_address_table
	.word	bss_begin
	.word	bss_limit
	.word	got_begin
	.word	got_limit
	.size link_address_table, . - link_address_table

// Distances to run-time addresses (position-independent).
.Lstack_top:
	.word	startup_stack_top - .
.Lheap_end:
	.word	decompressor_heap_end - .
.Limage_data_end:
	.word	image_data_end - .
.Lsize_word:
	.word	payload_size_word - .
.Lhyp_trap_vectors:
	.word	hyp_trap_vectors - .
.Lhyp_handover_vectors:
	.word	hyp_handover_vectors - .
