// The initial RAM disk through Load File 2 on the vendor media device path.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/guid.h"
#include "uefi/firmware/protocols.h"

UEFI_HIDDEN_BEGIN

// A vendor media node with the initrd GUID, then the end node: 24 bytes of
// constant data, no pointer inside.
struct InitrdDevicePath {
  EfiDevicePathProtocol vendor;
  EfiGuid guid;
  EfiDevicePathProtocol end;
};
static_assert(sizeof(InitrdDevicePath) == 24);

constexpr InitrdDevicePath InitrdMediaPath = {
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}},
    TAVRO_EFI_INITRD_MEDIA_GUID,
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};

// The disk in whole pages of EfiLoaderData below absolute_ceiling; address
// and size 0 when no one offers one. *allocated_size is the size the pages
// were taken for, which a short transfer leaves above *size: the size to
// free them by. The out variables are written only on success; image and
// preferred_ceiling are not used.
EfiStatus load_initrd_from_media_path(const EfiLoadedImageProtocol* image, uint32_t* address,
                                      uint32_t* size, uint32_t preferred_ceiling,
                                      uint32_t absolute_ceiling, uint32_t* allocated_size);

UEFI_HIDDEN_END
