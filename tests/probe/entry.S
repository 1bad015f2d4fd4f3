// Probe kernel entry: the kernel's first byte. The wrapper enters here in
// ARM state with r0-r2 of the hand-over, MMU and data cache off, and no
// stack. The image may run at any address: everything is PC-relative.
#include "tests/probe/probe_config.h"

        .syntax unified
        .arm
        .section .text.entry, "ax"

        .global probe_entry
        .type   probe_entry, %function
// Inputs: r0-r2 as the boot path left them; any mode; MMU off.
// Never returns: probe_main ends with a semihosting exit.
probe_entry:
        b       probe_start

// Filled in by tools/probe-config; these defaults suit any raw boot
// through the wrapper.
        .global probe_config
probe_config:
        .word   PROBE_CONFIG_MAGIC
        .word   0                       // image size: set by the tool
        .word   PROBE_CHECK_LOAD_OFFSET | PROBE_CHECK_MASKED
        .word   0                       // r1
        .word   0                       // boot data kind
        .word   0                       // mode
        .word   0                       // run address
        .word   0                       // section attributes
        .word   0                       // code section
        .word   0                       // HVBAR
        .word   0                       // initrd size
        .word   0                       // initrd CRC
        .word   0                       // RNG seed size
        .word   0                       // frame-buffer width
        .word   0                       // frame-buffer height
        .word   0                       // frame-buffer format
        .word   0                       // TPM event-log format
        .if     . - probe_config != PROBE_CONFIG_SIZE
        .error  "probe_config does not match probe_config.h"
        .endif

probe_start:
        mrs     r3, cpsr
        adr     r4, probe_entry
        // The stack lies above the whole image (probe, filler and CRC word).
        ldr     r5, [r4, #PROBE_CONFIG_OFFSET + PROBE_CONFIG_IMAGE_SIZE_AT]
        cmp     r5, #0
        ldreq   r5, =probe_file_size
        add     r5, r5, #4 + 7
        bic     r5, r5, #7
        add     sp, r4, r5
        add     sp, sp, #PROBE_STACK_SIZE
        // EntryState: r0, r1, r2, cpsr, run address.
        push    {r0-r4}
        mov     r0, sp
        bl      probe_main
1:      b       1b
        .size   probe_entry, . - probe_entry
        .ltorg
