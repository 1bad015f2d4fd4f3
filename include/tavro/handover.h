// The two hand-over contracts of the start-up path.
//
// KernelHandOver, how the kernel is entered: r0 = 0, r1 = machine number,
// r2 = boot data (physical address of the device tree or boot-tag list),
// pc = kernel target in ARM state; MMU and data cache off, the data cache
// written back over the kernel and the instruction cache invalidated; SVC or
// HYP mode as the image was entered.
//
// UefiHandOver, how the UEFI stub enters startup_from_uefi after leaving
// boot services: r0 = kernel target, r1 = the new device tree, r2 = its
// total size. The 16 KiB below the target and the kernel's room above it
// are reserved and clear of the image and the tree; the target is 0x8000
// above a 2 MiB-aligned base. The call never returns.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(KERNEL_ENTRY_R0,          0)
// The machine number that the kernel receives after a UEFI boot.
TAVRO_CONSTANT(UEFI_MACHINE_NUMBER,      0xffffffff)
// clang-format on

#if !defined(__ASSEMBLER__) && !defined(TAVRO_LINKER_SCRIPT)
extern "C" [[noreturn]] void startup_from_uefi(uint32_t kernel_target, const void* device_tree,
                                               uint32_t tree_size);
#endif
