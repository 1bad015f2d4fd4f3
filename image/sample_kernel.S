// A stand-in kernel for the image's own build checks and boots: it ends the
// QEMU run through semihosting with exit status 0.

#include "tavro/arm/semihosting.h"

	.syntax unified
	.arm
	.section .text, "ax", %progbits
	.global sample_kernel
sample_kernel:
	semihosting_call SEMIHOSTING_EXIT_EXTENDED, exit_block
	b	.
exit_block:
	.word	SEMIHOSTING_EXIT_APPLICATION
	.word	0				// exit status
