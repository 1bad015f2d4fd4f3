#include "uefi/graphics/frame_buffer.h"

#include "tavro/string.h"
#include "uefi/firmware/guid.h"
#include "uefi/firmware/little_endian.h"
#include "uefi/firmware/system_table.h"

namespace {

constexpr uint32_t FIXED_LAYOUT_BITS_PER_PIXEL = 32;
constexpr uint8_t FIXED_LAYOUT_COLOUR_BITS = 8;

void store_u8(FrameBufferRecord* record, uint32_t offset, uint8_t value) {
  record->bytes[offset] = value;
}

void store_u16(FrameBufferRecord* record, uint32_t offset, uint16_t value) {
  store_le16(record->bytes + offset, value);
}

void store_u32(FrameBufferRecord* record, uint32_t offset, uint32_t value) {
  store_le32(record->bytes + offset, value);
}

uint32_t load_u32(const FrameBufferRecord* record, uint32_t offset) {
  return load_le32(record->bytes + offset);
}

// The flags word belongs partly to the kernel: bits are added, never
// cleared.
void set_flags(FrameBufferRecord* record, uint32_t bits) {
  store_u32(record, FRAME_BUFFER_FLAGS, load_u32(record, FRAME_BUFFER_FLAGS) | bits);
}

// Size at `field`, position in the byte after it.
void store_colour(FrameBufferRecord* record, uint32_t field, uint8_t size, uint8_t position) {
  store_u8(record, field, size);
  store_u8(record, field + 1, position);
}

void store_mask(FrameBufferRecord* record, uint32_t field, uint32_t mask, uint32_t* bits) {
  uint8_t position;
  uint8_t size;
  mask_position_and_size(mask, &position, &size);
  store_colour(record, field, size, position);
  *bits += size;
}

}  // namespace

FrameBufferRecord* install_frame_buffer_record() {
  void* pool = nullptr;
  if (boot_services()->AllocatePool(EfiRuntimeServicesData, sizeof(FrameBufferRecord), &pool) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  // Installed before it is filled: no stale pool bytes may reach the kernel
  // in the fields it is not given.
  TAVRO_LIBC(memset)(pool, 0, sizeof(FrameBufferRecord));
  if (boot_services()->InstallConfigurationTable(&FRAME_BUFFER_RECORD_GUID, pool) != EFI_SUCCESS) {
    boot_services()->FreePool(pool);
    return nullptr;
  }
  return static_cast<FrameBufferRecord*>(pool);
}

void remove_frame_buffer_record(FrameBufferRecord* record) {
  if (record == nullptr) return;
  // Freed whether or not the firmware still knew the table.
  boot_services()->InstallConfigurationTable(&FRAME_BUFFER_RECORD_GUID, nullptr);
  boot_services()->FreePool(record);
}

void mask_position_and_size(uint32_t mask, uint8_t* position, uint8_t* size) {
  if (mask == 0) {
    *position = 0;
    *size = 0;
    return;
  }
  const uint32_t lowest = 31 - static_cast<uint32_t>(__builtin_clz(mask & (0u - mask)));
  const uint32_t highest = 31 - static_cast<uint32_t>(__builtin_clz(mask));
  *position = static_cast<uint8_t>(lowest);
  *size = static_cast<uint8_t>(highest + 1 - lowest);
}

void fill_frame_buffer_record(FrameBufferRecord* record,
                              const EfiGraphicsOutputProtocolMode& mode) {
  const EfiGraphicsOutputModeInformation& info = *mode.Info;

  store_u8(record, FRAME_BUFFER_VIDEO_TYPE, FRAME_BUFFER_VIDEO_TYPE_UEFI);
  const uint16_t height = static_cast<uint16_t>(info.VerticalResolution);
  store_u16(record, FRAME_BUFFER_SCREEN_WIDTH, static_cast<uint16_t>(info.HorizontalResolution));
  store_u16(record, FRAME_BUFFER_SCREEN_HEIGHT, height);

  const uint32_t base_high = static_cast<uint32_t>(mode.FrameBufferBase >> 32);
  store_u32(record, FRAME_BUFFER_BASE_HIGH, base_high);
  store_u32(record, FRAME_BUFFER_BASE_LOW, static_cast<uint32_t>(mode.FrameBufferBase));
  if (base_high != 0) set_flags(record, FRAME_BUFFER_FLAG_BASE_ABOVE_4G);
  store_u16(record, FRAME_BUFFER_CAPABILITIES, FRAME_BUFFER_CAPABILITIES_VALUE);

  uint32_t bits_per_pixel = 0;
  if (info.PixelFormat == PixelBitMask) {
    const EfiPixelBitmask& masks = info.PixelInformation;
    store_mask(record, FRAME_BUFFER_RED_SIZE, masks.RedMask, &bits_per_pixel);
    store_mask(record, FRAME_BUFFER_GREEN_SIZE, masks.GreenMask, &bits_per_pixel);
    store_mask(record, FRAME_BUFFER_BLUE_SIZE, masks.BlueMask, &bits_per_pixel);
    store_mask(record, FRAME_BUFFER_RESERVED_SIZE, masks.ReservedMask, &bits_per_pixel);
  } else {
    // Every other format is one of the two 8-bit-per-colour layouts; they
    // differ only in which of red and blue sits low.
    const bool red_low = info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
    store_colour(record, FRAME_BUFFER_RED_SIZE, FIXED_LAYOUT_COLOUR_BITS, red_low ? 0 : 16);
    store_colour(record, FRAME_BUFFER_GREEN_SIZE, FIXED_LAYOUT_COLOUR_BITS, 8);
    store_colour(record, FRAME_BUFFER_BLUE_SIZE, FIXED_LAYOUT_COLOUR_BITS, red_low ? 16 : 0);
    store_colour(record, FRAME_BUFFER_RESERVED_SIZE, FIXED_LAYOUT_COLOUR_BITS, 24);
    bits_per_pixel = FIXED_LAYOUT_BITS_PER_PIXEL;
  }
  store_u16(record, FRAME_BUFFER_BITS_PER_PIXEL, static_cast<uint16_t>(bits_per_pixel));
  const uint16_t line_length = static_cast<uint16_t>(info.PixelsPerScanLine * bits_per_pixel / 8);
  store_u16(record, FRAME_BUFFER_LINE_LENGTH, line_length);
  store_u32(record, FRAME_BUFFER_BYTES, uint32_t{line_length} * uint32_t{height});

  set_flags(record, FRAME_BUFFER_FLAG_VALID);
}
