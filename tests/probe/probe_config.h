// The probe's configuration block: a fixed record right after the probe's
// first instruction, filled in by tools/probe-config before an image is
// built, so one probe binary can check any board's hand-over. Every field
// is a little-endian u32; the tool knows the same offsets.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(PROBE_CONFIG_MAGIC,          0x43425250)  // "PRBC"
TAVRO_CONSTANT(PROBE_CONFIG_OFFSET,         0x04)        // from the probe's first byte

// Field offsets inside the block.
TAVRO_CONSTANT(PROBE_CONFIG_MAGIC_AT,       0x00)
TAVRO_CONSTANT(PROBE_CONFIG_IMAGE_SIZE_AT,  0x04)  // bytes before the trailing CRC word; 0: unchecked
TAVRO_CONSTANT(PROBE_CONFIG_CHECKS_AT,      0x08)  // PROBE_CHECK_* bits
TAVRO_CONSTANT(PROBE_CONFIG_R1_AT,          0x0c)  // expected machine number
TAVRO_CONSTANT(PROBE_CONFIG_BOOT_DATA_AT,   0x10)  // PROBE_BOOT_DATA_*
TAVRO_CONSTANT(PROBE_CONFIG_MODE_AT,        0x14)  // expected CPSR mode
TAVRO_CONSTANT(PROBE_CONFIG_RUN_ADDRESS_AT, 0x18)  // expected address of the first byte
TAVRO_CONSTANT(PROBE_CONFIG_SECTION_AT,     0x1c)  // inside attributes A of the section table
TAVRO_CONSTANT(PROBE_CONFIG_CODE_AT,        0x20)  // section index of the wrapper's code entries
TAVRO_CONSTANT(PROBE_CONFIG_HVBAR_AT,       0x24)  // expected HVBAR in HYP mode
TAVRO_CONSTANT(PROBE_CONFIG_INITRD_SIZE_AT, 0x28)  // bytes between "tavro,initrd-start" and -end
TAVRO_CONSTANT(PROBE_CONFIG_INITRD_CRC_AT,  0x2c)  // CRC-32 of those bytes
TAVRO_CONSTANT(PROBE_CONFIG_RNG_SEED_AT,    0x30)  // seed bytes in the RNG seed table
TAVRO_CONSTANT(PROBE_CONFIG_FB_WIDTH_AT,    0x34)  // frame-buffer record: width,
TAVRO_CONSTANT(PROBE_CONFIG_FB_HEIGHT_AT,   0x38)  // height
TAVRO_CONSTANT(PROBE_CONFIG_FB_FORMAT_AT,   0x3c)  // and PROBE_PIXELS_*
TAVRO_CONSTANT(PROBE_CONFIG_TPM_FORMAT_AT,  0x40)  // TPM event-log format byte (1 or 2)
TAVRO_CONSTANT(PROBE_CONFIG_SIZE,           0x44)

// What the hand-over must look like beyond the fixed contract (r0 = 0,
// MMU and data cache off, SVC or HYP mode, image intact).
TAVRO_CONSTANT(PROBE_CHECK_R1,              1 << 0)
TAVRO_CONSTANT(PROBE_CHECK_BOOT_DATA,       1 << 1)
TAVRO_CONSTANT(PROBE_CHECK_MODE,            1 << 2)
TAVRO_CONSTANT(PROBE_CHECK_RUN_ADDRESS,     1 << 3)
TAVRO_CONSTANT(PROBE_CHECK_LOAD_OFFSET,     1 << 4)  // run address = 2 MiB multiple + 0x8000
TAVRO_CONSTANT(PROBE_CHECK_MASKED,          1 << 5)  // IRQ and FIQ masked
TAVRO_CONSTANT(PROBE_CHECK_SECTION_TABLE,   1 << 6)  // the 16 KiB below hold a flat section table
TAVRO_CONSTANT(PROBE_CHECK_NO_TABLE,        1 << 7)  // the 16 KiB below are still zero
TAVRO_CONSTANT(PROBE_CHECK_CODE_SECTION,    1 << 8)  // the two code entries sit at PROBE_CONFIG_CODE_AT
TAVRO_CONSTANT(PROBE_CHECK_HVBAR,           1 << 9)  // HYP mode with HVBAR at PROBE_CONFIG_HVBAR_AT
// A UEFI boot: the "tavro,uefi-*" properties of /chosen, the system table
// and its boot-mode and memory-reservation tables, the kernel in loader
// data, runtime regions packed from the virtual base, no reservations.
TAVRO_CONSTANT(PROBE_CHECK_UEFI,            1 << 10)
TAVRO_CONSTANT(PROBE_CHECK_NOVAMAP,         1 << 11)  // runtime regions mapped 1:1 instead
TAVRO_CONSTANT(PROBE_CHECK_INITRD,          1 << 12)  // "tavro,initrd-*" around the configured bytes
TAVRO_CONSTANT(PROBE_CHECK_NO_INITRD,       1 << 13)  // no "tavro,initrd-*" at all
TAVRO_CONSTANT(PROBE_CHECK_RNG_SEED,        1 << 14)  // an RNG seed table of the configured size
TAVRO_CONSTANT(PROBE_CHECK_FRAME_BUFFER,    1 << 15)  // a frame-buffer record of the configured mode
TAVRO_CONSTANT(PROBE_CHECK_TPM_LOG,         1 << 16)  // a TPM event log of the configured format
// The tree's ECAM host bridge shows PCI-to-PCI bridges, none of them with
// Bus Master Enable set.
TAVRO_CONSTANT(PROBE_CHECK_PCI_BRIDGES_STOPPED, 1 << 17)

TAVRO_CONSTANT(PROBE_BOOT_DATA_DTB,         1)  // r2 points at a flattened device tree
TAVRO_CONSTANT(PROBE_BOOT_DATA_ATAGS,       2)  // r2 points at a boot-tag list (ATAG_CORE first)

TAVRO_CONSTANT(PROBE_PIXELS_RGB,            0)  // red in the low byte
TAVRO_CONSTANT(PROBE_PIXELS_BGR,            1)  // blue in the low byte

// The lowest virtual address of the packed runtime map.
TAVRO_CONSTANT(PROBE_RUNTIME_VIRTUAL_BASE,  0x20000000)

// Stack above the image, outside the file: what --kernel-bss must cover.
TAVRO_CONSTANT(PROBE_STACK_SIZE,            0x4000)

// Exit status when the contract or an expectation did not hold (QEMU
// itself exits with 1 on its own errors).
TAVRO_CONSTANT(PROBE_STATUS_BROKEN,         2)
// clang-format on
