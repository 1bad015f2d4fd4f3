// A stand-in kernel for the image's own build checks and boots: it ends the
// QEMU run through semihosting with exit status 0 (SYS_EXIT_EXTENDED).

	.syntax unified
	.arm
	.section .text, "ax", %progbits
	.global sample_kernel
sample_kernel:
	mov	r0, #0x20		// SYS_EXIT_EXTENDED
	adr	r1, exit_block
	svc	#0x123456
	b	.
exit_block:
	.word	0x20026			// ADP_Stopped_ApplicationExit
	.word	0			// exit status
