/* The probe links at 0 and runs wherever it is unpacked: its code is
   PC-relative, it has no writable data, and the only addresses it holds
   are libfdt's global offset table, which it moves itself. */
ENTRY(probe_entry)

SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    probe_got_begin = .;
    *(.got .got.plt)
    probe_got_end = .;
  }
  probe_file_size = .;

  /* Nothing may need a run-time adjustment or a zeroed BSS. */
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "the probe must not have writable data")

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) *(.note*) }
}
