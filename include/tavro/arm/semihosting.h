// ARM semihosting: the monitor call that a program makes with SVC in ARM
// state, served by a debugger or by QEMU with semihosting enabled.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(SEMIHOSTING_SVC_IMMEDIATE,    0x123456)
// Writes the NUL-terminated text that r1 points at.
TAVRO_CONSTANT(SEMIHOSTING_WRITE0,           0x04)
// Fills r1's {buffer, size} with the command line.
TAVRO_CONSTANT(SEMIHOSTING_GET_CMDLINE,      0x15)
// Asks the monitor to continue the caller in SVC mode.
TAVRO_CONSTANT(SEMIHOSTING_ENTER_SVC,        0x17)
// Ends the program; r1 points at {reason, status}.
TAVRO_CONSTANT(SEMIHOSTING_EXIT_EXTENDED,    0x20)
TAVRO_CONSTANT(SEMIHOSTING_EXIT_APPLICATION, 0x20026)
// clang-format on

#if defined(__ASSEMBLER__)
// semihosting_call: the call op with r1 = the address of label.
// Clobbers r0 (the result) and r1; needs no stack.
.macro semihosting_call op, label
	mov	r0, #\op
	adr	r1, \label
	svc	#SEMIHOSTING_SVC_IMMEDIATE
.endm
#endif
