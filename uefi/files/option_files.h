// Files named in the raw load options after an option word ("dtb="), read
// from the image's volume and joined in one block of pages.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/protocols.h"

UEFI_HIDDEN_BEGIN

EfiStatus load_option_files(const EfiLoadedImageProtocol* image, const Char16* option,
                            uint32_t option_size, uint32_t preferred_ceiling,
                            uint32_t absolute_ceiling, uint32_t* address, uint32_t* size);

UEFI_HIDDEN_END
