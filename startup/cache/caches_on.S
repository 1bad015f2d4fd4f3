// Cache-on routines (placeholder entry points).
	.syntax unified
	.arm
	.section .text.startup.caches_on, "ax", %progbits

	.global turn_caches_on
	.type turn_caches_on, %function
// turn_caches_on: in r4 = kernel_target. Keeps r4, r5, r7, r8, sp. No stack.
turn_caches_on:
	mov	pc, lr
	.size turn_caches_on, . - turn_caches_on
