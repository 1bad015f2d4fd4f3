// The FrameBufferRecord configuration table: where the chosen Graphics
// Output device's frame buffer lies and how its pixels are laid out.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/protocols.h"

UEFI_HIDDEN_BEGIN

// 64 bytes, little-endian, unaligned fields kept as bytes.
struct FrameBufferRecord {
  uint8_t bytes[64];
};
static_assert(sizeof(FrameBufferRecord) == 64);

// Allocated and installed, still unfilled; null on failure.
FrameBufferRecord* install_frame_buffer_record();

// Uninstalls and frees the record; nothing for null.
void remove_frame_buffer_record(FrameBufferRecord* record);

// Lowest set bit and span of the mask (gaps counted); 0 and 0 for no bits.
void mask_position_and_size(uint32_t mask, uint8_t* position, uint8_t* size);

// Fills the record from a device's mode as it stands.
void fill_frame_buffer_record(FrameBufferRecord* record, const EfiGraphicsOutputProtocolMode& mode);

UEFI_HIDDEN_END
