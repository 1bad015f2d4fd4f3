// Choice of the Graphics Output device and mode for the "video" option.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/protocols.h"
#include "uefi/graphics/frame_buffer.h"

UEFI_HIDDEN_BEGIN

// Bits per pixel: 32 for the fixed layouts, the span of all masks for
// PixelBitMask.
uint8_t mode_pixel_depth(uint32_t pixel_format, const EfiPixelBitmask& masks);

// Picks a device, sets the requested mode and fills the record.
EfiStatus configure_graphics_output(FrameBufferRecord* record, const EfiGuid* protocol,
                                    EfiUintn list_size);

EfiStatus wait_for_key_with_timeout(uint32_t microseconds, EfiInputKey* key);

UEFI_HIDDEN_END
