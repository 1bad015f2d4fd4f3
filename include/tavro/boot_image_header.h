// BootImageHeader: the first 64 bytes of the file, read by boot loaders as
// the raw ARM boot-image header and by UEFI firmware as the DOS header; and
// the HeaderExtensionTable that it points to. No code of the image reads them.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(BOOT_IMAGE_HEADER_SIZE,       0x40)
// EOR r5, r5, #0x4d000: its first two bytes are "MZ"; executed twice it
// leaves r5 as it was.
TAVRO_CONSTANT(BOOT_IMAGE_MZ_INSTRUCTION,    0xe2255a4d)
// MOV r0, r0: the six no-ops that follow the pair.
TAVRO_CONSTANT(BOOT_IMAGE_NOP_INSTRUCTION,   0xe1a00000)
TAVRO_CONSTANT(BOOT_IMAGE_NOP_COUNT,         6)
// Word offsets of the data words.
TAVRO_CONSTANT(BOOT_IMAGE_BRANCH_OFFSET,     0x20)
TAVRO_CONSTANT(BOOT_IMAGE_MAGIC_OFFSET,      0x24)
TAVRO_CONSTANT(BOOT_IMAGE_START_OFFSET,      0x28)
TAVRO_CONSTANT(BOOT_IMAGE_END_OFFSET,        0x2c)
TAVRO_CONSTANT(BOOT_IMAGE_ORDER_OFFSET,      0x30)
TAVRO_CONSTANT(BOOT_IMAGE_MARKER_OFFSET,     0x34)
TAVRO_CONSTANT(BOOT_IMAGE_EXTENSION_OFFSET,  0x38)
TAVRO_CONSTANT(BOOT_IMAGE_PE_OFFSET,         0x3c)
// Word values.
TAVRO_CONSTANT(BOOT_IMAGE_MAGIC,             0x016f2818)
TAVRO_CONSTANT(BOOT_IMAGE_BYTE_ORDER_MARK,   0x04030201)
TAVRO_CONSTANT(BOOT_IMAGE_EXTENSION_MARKER,  0x45454545)

// HeaderExtensionTable: one entry (length in words, tag, four values), then
// a zero word that ends the table.
TAVRO_CONSTANT(EXTENSION_KERNEL_SIZE_WORDS,  6)
TAVRO_CONSTANT(EXTENSION_KERNEL_SIZE_TAG,    0x5a534c4b)  // "KLSZ"
TAVRO_CONSTANT(EXTENSION_TABLE_END,          0)
TAVRO_CONSTANT(EXTENSION_TABLE_SIZE,         0x1c)
// clang-format on
