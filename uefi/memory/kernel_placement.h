// The 32 MiB reservation into which the start-up path unpacks the kernel
// on the UEFI path, and the kernel target inside it.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/types.h"

UEFI_HIDDEN_BEGIN

EfiStatus place_kernel_image(uint32_t* kernel_target, uint32_t* reserve_addr,
                             uint32_t* reserve_length);

// Unused by the boot paths: copies an image to a new allocation.
EfiStatus relocate_image(uint32_t* image_addr, uint32_t image_size, uint32_t alloc_size,
                         uint32_t preferred_addr, uint32_t alignment, uint32_t min_addr);

UEFI_HIDDEN_END
