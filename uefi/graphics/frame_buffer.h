// The FrameBufferRecord configuration table: where the chosen Graphics
// Output device's frame buffer lies and how its pixels are laid out.
#pragma once

#include "uefi/firmware/placement.h"
#include "uefi/firmware/protocols.h"

UEFI_HIDDEN_BEGIN

// 64 bytes, little-endian. Several fields lie at offsets that their width
// does not divide, so the record is kept as bytes and every field is stored
// bytewise (the target has no unaligned access).
struct FrameBufferRecord {
  uint8_t bytes[64];
};
static_assert(sizeof(FrameBufferRecord) == 64);

// Byte offsets of the fields the stub writes; the bytes between them are
// the kernel's and stay as installed.
constexpr uint32_t FRAME_BUFFER_VIDEO_TYPE = 15;      // byte
constexpr uint32_t FRAME_BUFFER_SCREEN_WIDTH = 18;    // u16
constexpr uint32_t FRAME_BUFFER_SCREEN_HEIGHT = 20;   // u16
constexpr uint32_t FRAME_BUFFER_BITS_PER_PIXEL = 22;  // u16
constexpr uint32_t FRAME_BUFFER_BASE_LOW = 24;        // u32
constexpr uint32_t FRAME_BUFFER_BYTES = 28;           // u32
constexpr uint32_t FRAME_BUFFER_LINE_LENGTH = 36;     // u16
constexpr uint32_t FRAME_BUFFER_RED_SIZE = 38;        // byte, then its position
constexpr uint32_t FRAME_BUFFER_GREEN_SIZE = 40;      // byte, then its position
constexpr uint32_t FRAME_BUFFER_BLUE_SIZE = 42;       // byte, then its position
constexpr uint32_t FRAME_BUFFER_RESERVED_SIZE = 44;   // byte, then its position
constexpr uint32_t FRAME_BUFFER_CAPABILITIES = 50;    // u16
constexpr uint32_t FRAME_BUFFER_FLAGS = 54;           // u32
constexpr uint32_t FRAME_BUFFER_BASE_HIGH = 58;       // u32

constexpr uint8_t FRAME_BUFFER_VIDEO_TYPE_UEFI = 0x70;
constexpr uint16_t FRAME_BUFFER_CAPABILITIES_VALUE = 1;
constexpr uint32_t FRAME_BUFFER_FLAG_VALID = 1u << 0;
constexpr uint32_t FRAME_BUFFER_FLAG_BASE_ABOVE_4G = 1u << 1;

// 64 bytes of runtime pool, cleared and installed under
// FRAME_BUFFER_RECORD_GUID, still unfilled; null on failure.
FrameBufferRecord* install_frame_buffer_record();

// Uninstalls and frees the record; nothing for null.
void remove_frame_buffer_record(FrameBufferRecord* record);

// Lowest set bit and span of the mask (gaps counted); 0 and 0 for no bits.
void mask_position_and_size(uint32_t mask, uint8_t* position, uint8_t* size);

// Fills the record from a device's mode (its Info and FrameBufferBase) as
// it stands.
void fill_frame_buffer_record(FrameBufferRecord* record, const EfiGraphicsOutputProtocolMode& mode);

UEFI_HIDDEN_END
