// Exit kernel: reports where it runs and ends the QEMU run, with no stack
// and no memory beyond its own bytes, so that it can end right at 4 GiB.
// Assembled once per size: EXIT_KERNEL_SIZE bytes, zero-padded.
#include "tavro/arm/semihosting.h"

// Exit status of the run (qemu-boot's 0, 1, 2 and 124 mean other things).
	.equ	EXIT_KERNEL_STATUS, 3

	.syntax unified
	.arm
	.section .text, "ax", %progbits

// exit_kernel
// In:    r0-r2 of the hand-over (not read); any mode with semihosting; MMU off.
// Out:   never returns: writes "exit kernel: entered at ADDRESS" and exits
//        with EXIT_KERNEL_STATUS.
// Uses:  r0-r4; writes only the digits inside its own message.
// State: no stack.
	.global exit_kernel
	.type exit_kernel, %function
exit_kernel:
	adr	r4, exit_kernel
	adr	r1, address_digits
	mov	r2, #28
1:	mov	r3, r4, lsr r2
	and	r3, r3, #0xf
	cmp	r3, #10
	addlo	r3, r3, #'0'
	addhs	r3, r3, #('a' - 10)
	strb	r3, [r1], #1
	subs	r2, r2, #4
	bpl	1b
	semihosting_call SEMIHOSTING_WRITE0, message
	semihosting_call SEMIHOSTING_EXIT_EXTENDED, exit_block
2:	b	2b
	.size exit_kernel, . - exit_kernel

	.p2align 2
exit_block:
	.word	SEMIHOSTING_EXIT_APPLICATION
	.word	EXIT_KERNEL_STATUS
message:
	.ascii	"exit kernel: entered at "
address_digits:
	.asciz	"00000000\n"

	.p2align 2
	.space	EXIT_KERNEL_SIZE - (. - exit_kernel)
