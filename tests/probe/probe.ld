/* The probe links at 0 and runs wherever it is unpacked: all code is
   PC-relative and it has no writable data, so one flat section suffices. */
ENTRY(probe_entry)

SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  probe_file_size = .;

  /* Nothing may need a run-time adjustment or a zeroed BSS. */
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "the probe must not have writable data")
  .got : { *(.got .got.plt) }
  ASSERT(SIZEOF(.got) == 0, "the probe must not need a global offset table")

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.note*) }
}
