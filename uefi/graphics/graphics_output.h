// Choice of the Graphics Output device and mode for the "video" option.
#pragma once

#include "uefi/firmware/placement.h"
#include "uefi/firmware/protocols.h"
#include "uefi/graphics/frame_buffer.h"

UEFI_HIDDEN_BEGIN

// The key wait of the mode list, and the stall that stands in for it when
// no key can be read.
constexpr uint32_t MODE_LIST_WAIT_MICROSECONDS = 10'000'000;

// Bits per pixel: 32 for every format but PixelBitMask, for which it is the
// span of all four masks together (gaps counted), 0 without mask bits.
uint8_t mode_pixel_depth(uint32_t pixel_format, const EfiPixelBitmask& masks);

// Picks a device (the console's when it is tagged so), sets the mode that
// video_request asks for and fills the record from the mode in force.
// EFI_SUCCESS also when the requested mode was refused or failed to set;
// the failing status of AllocatePool or LocateHandle; EFI_NOT_FOUND when no
// device has a usable current mode. list_size is the byte size that
// LocateHandle reported for the protocol's handles.
EfiStatus configure_graphics_output(FrameBufferRecord* record, const EfiGuid* protocol,
                                    EfiUintn list_size);

// EFI_SUCCESS with a key in *key, EFI_TIMEOUT, EFI_UNSUPPORTED without
// ConIn, or the failing status of a firmware call.
EfiStatus wait_for_key_with_timeout(uint32_t microseconds, EfiInputKey* key);

UEFI_HIDDEN_END
