// UART kernel: a kernel whose console is the board's serial port. Writes a
// line on virt's PL011 UART, another over semihosting, and exits with
// status 0.
#include "tavro/arm/semihosting.h"

// virt's first UART and the PL011's data register (QEMU's model sends
// without any set-up).
	.equ	VIRT_UART_BASE, 0x09000000
	.equ	PL011_DATA, 0x00

	.syntax unified
	.arm
	.section .text, "ax", %progbits

// uart_kernel
// In:    r0-r2 of the hand-over (not read); semihosting; MMU off.
// Out:   never returns.
// Uses:  r0-r3.
// State: no stack.
	.global uart_kernel
	.type uart_kernel, %function
uart_kernel:
	ldr	r2, =VIRT_UART_BASE
	adr	r1, console_line
1:	ldrb	r3, [r1], #1
	cmp	r3, #0
	strbne	r3, [r2, #PL011_DATA]
	bne	1b
	semihosting_call SEMIHOSTING_WRITE0, report_line
	semihosting_call SEMIHOSTING_EXIT_EXTENDED, exit_block
2:	b	2b
	.size uart_kernel, . - uart_kernel
	.ltorg

	.p2align 2
exit_block:
	.word	SEMIHOSTING_EXIT_APPLICATION
	.word	0
console_line:
	.asciz	"uart kernel: on the serial console\n"
report_line:
	.asciz	"uart kernel: over semihosting\n"
