// The initial RAM disk through Load File 2 on the vendor media device path.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/protocols.h"

UEFI_HIDDEN_BEGIN

EfiStatus load_initrd_from_media_path(const EfiLoadedImageProtocol* image, uint32_t* address,
                                      uint32_t* size, uint32_t preferred_ceiling,
                                      uint32_t absolute_ceiling);

UEFI_HIDDEN_END
