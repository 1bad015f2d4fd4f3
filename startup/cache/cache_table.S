// Processor table and dispatcher (placeholder entry points).
	.syntax unified
	.arm
	.section .text.startup.cache_table, "ax", %progbits

	.global dispatch_cache_routine
	.type dispatch_cache_routine, %function
dispatch_cache_routine:
	mov	pc, lr
	.size dispatch_cache_routine, . - dispatch_cache_routine

	.global turn_caches_off
	.type turn_caches_off, %function
// turn_caches_off: keeps r4-r8, r10, r11, sp. No stack.
turn_caches_off:
	mov	pc, lr
	.size turn_caches_off, . - turn_caches_off

	.global flush_caches_to_memory
	.type flush_caches_to_memory, %function
// flush_caches_to_memory: r0 = start, r1 = end, r4 = kernel_target with the
// deferral flag. Keeps r4-r8, sp. No stack.
flush_caches_to_memory:
	mov	pc, lr
	.size flush_caches_to_memory, . - flush_caches_to_memory
