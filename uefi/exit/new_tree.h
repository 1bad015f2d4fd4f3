// The kernel's device tree: a 2 MiB copy of the source (or an empty tree)
// with /chosen filled in, then the exit from boot services.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/types.h"

UEFI_HIDDEN_BEGIN

constexpr uint32_t NEW_TREE_SIZE = 0x200000;

// EFI_SUCCESS once boot services are left; on a failure the routine has
// freed the new tree and the first map buffer itself.
EfiStatus build_tree_and_exit_boot_services(EfiHandle image_handle, uint32_t* tree_out,
                                            uint64_t initrd_address, uint64_t initrd_size,
                                            const char* command_line, const void* source_tree,
                                            uint32_t source_size);

UEFI_HIDDEN_END
