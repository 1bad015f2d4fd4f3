// The image's run-time memory map: fixed sizes and distances that the link
// layout, the start-up code and the image builder share.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
// File offset, link address and PE relative address coincide; the headers
// fill the first page and the code starts right after them.
TAVRO_CONSTANT(IMAGE_HEADERS_SIZE,       0x1000)
TAVRO_CONSTANT(PE_SECTION_ALIGNMENT,     0x1000)
TAVRO_CONSTANT(PE_FILE_ALIGNMENT,        0x200)

// The kernel is unpacked and entered this far above the start of RAM (or
// above the 2 MiB-aligned base that the UEFI path reserves).
TAVRO_CONSTANT(KERNEL_LOAD_OFFSET,       0x8000)
// Running address AND this mask: the provisional RAM start (128 MiB steps).
TAVRO_CONSTANT(RAM_START_MASK,           0xf8000000)
// The first-level translation table fills the SECTION_TABLE_SIZE bytes
// (tavro/arm/section.h) right below the target.
// Above the BSS: the start-up stack, then the decompressor heap.
TAVRO_CONSTANT(STARTUP_STACK_SIZE,       0x1000)
TAVRO_CONSTANT(DECOMPRESSOR_HEAP_SIZE,   0x10000)
TAVRO_CONSTANT(STARTUP_STACK_ALIGN,      8)

// A target above the running code but closer than this to the BSS end keeps
// the caches off until the image is final (1 MiB + 16 KiB - 8 bytes).
TAVRO_CONSTANT(CACHE_DEFERRAL_REACH,     0x103ff8)
// Bit 0 of the kept kernel target: caches not yet turned on.
TAVRO_CONSTANT(CACHE_DEFERRAL_FLAG,      1)

// Relocation: destination = kernel end + headroom, rounded down to 256; the
// copy moves 32-byte blocks. Everything that runs during the copy lies less
// than RELOCATION_REACH above apply_load_displacement.
TAVRO_CONSTANT(RELOCATION_HEADROOM,      0x900)
TAVRO_CONSTANT(RELOCATION_REACH,         0x800)
TAVRO_CONSTANT(RELOCATION_DEST_ALIGN,    256)
TAVRO_CONSTANT(RELOCATION_BLOCK_SIZE,    32)

// Room for the unpacked kernel on the UEFI path: a 32 MiB reservation whose
// first 0x5000 bytes lie below the target.
TAVRO_CONSTANT(KERNEL_RESERVATION_SIZE,  0x2000000)
TAVRO_CONSTANT(KERNEL_RESERVATION_BELOW, 0x5000)
// clang-format on
