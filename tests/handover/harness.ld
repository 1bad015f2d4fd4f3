/* The hand-over harness links at 0 and runs wherever QEMU loads it (RAM +
   0x10000): PC-relative code, no writable data, no global offset table. */
ENTRY(harness_entry)

SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "the harness must not have writable data")
  .got : { *(.got .got.plt) }
  ASSERT(SIZEOF(.got) == 0, "the harness must not need a global offset table")
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) *(.note*) }
}
