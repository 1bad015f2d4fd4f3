// The frame-buffer record: install and removal on the fake firmware, and the
// bytes the fill step writes.

#include "uefi/graphics/frame_buffer.h"

#include <gtest/gtest.h>
#include <string.h>

#include "tests/uefi/graphics_modes.h"
#include "uefi/firmware/guid.h"
#include "uefi/testing/fake_firmware.h"

namespace {

uint16_t u16_at(const FrameBufferRecord& r, uint32_t offset) {
  return static_cast<uint16_t>(r.bytes[offset] | r.bytes[offset + 1] << 8);
}

uint32_t u32_at(const FrameBufferRecord& r, uint32_t offset) {
  return uint32_t{r.bytes[offset]} | uint32_t{r.bytes[offset + 1]} << 8 |
         uint32_t{r.bytes[offset + 2]} << 16 | uint32_t{r.bytes[offset + 3]} << 24;
}

TEST(MaskPositionAndSize, Masks) {
  struct Case {
    uint32_t mask;
    uint8_t position, size;
  };
  const Case cases[] = {
      {0, 0, 0},           {0xF800, 11, 5},     {0x07E0, 5, 6}, {0x001F, 0, 5},
      {0x80000000, 31, 1}, {0xFFFFFFFF, 0, 32}, {0x101, 0, 9},  // gap counted
  };
  for (const Case& c : cases) {
    uint8_t position = 0xEE, size = 0xEE;
    mask_position_and_size(c.mask, &position, &size);
    EXPECT_EQ(position, c.position) << std::hex << c.mask;
    EXPECT_EQ(size, c.size) << std::hex << c.mask;
  }
}

struct Layout {
  uint16_t width, height, bits_per_pixel, line_length;
  uint32_t frame_buffer_bytes;
  uint8_t colours[8];  // red, green, blue, reserved: size then position
};

TEST(FillFrameBufferRecord, Layouts) {
  struct Case {
    const char* name;
    EfiGraphicsOutputModeInformation info;
    Layout expected;
  };
  const Case cases[] = {
      {"5-6-5 bit mask",
       mode_info(640, 480, PixelBitMask, {0xF800, 0x07E0, 0x001F, 0}),
       {640, 480, 16, 1280, 1280u * 480, {5, 11, 6, 5, 5, 0, 0, 0}}},
      {"rgb 1920x1080",
       mode_info(1920, 1080, PixelRedGreenBlueReserved8BitPerColor),
       {1920, 1080, 32, 7680, 7680u * 1080, {8, 0, 8, 8, 8, 16, 8, 24}}},
      {"bgr 1920x1080",
       mode_info(1920, 1080, PixelBlueGreenRedReserved8BitPerColor),
       {1920, 1080, 32, 7680, 7680u * 1080, {8, 16, 8, 8, 8, 0, 8, 24}}},
      // 16385 * 4 = 65540: the line length wraps and the size follows it.
      {"line length modulo 65536",
       mode_info(16385, 768, PixelRedGreenBlueReserved8BitPerColor),
       {16385, 768, 32, 4, 4u * 768, {8, 0, 8, 8, 8, 16, 8, 24}}},
      // Bits per pixel sums the sizes: the gap between red and blue is not
      // counted here, unlike in the depth of the mode choice.
      {"masks with a gap",
       mode_info(800, 600, PixelBitMask, {0x0000FF, 0, 0xFF0000, 0}),
       {800, 600, 16, 1600, 1600u * 600, {8, 0, 0, 0, 8, 16, 0, 0}}},
      {"no mask bits",
       mode_info(800, 600, PixelBitMask),
       {800, 600, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}},
      {"resolution above 16 bits",
       mode_info(0x10000 + 3, 0x10000 + 2, 0, {}, 8),
       {3, 2, 32, 32, 64, {8, 0, 8, 8, 8, 16, 8, 24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EfiGraphicsOutputModeInformation info = c.info;
    EfiGraphicsOutputProtocolMode mode{};
    mode.Info = &info;
    mode.FrameBufferBase = 0x40000000;
    mode.FrameBufferSize = 12345;  // never used
    FrameBufferRecord record{};
    fill_frame_buffer_record(&record, mode);
    EXPECT_EQ(record.bytes[FRAME_BUFFER_VIDEO_TYPE], 0x70);
    EXPECT_EQ(u16_at(record, FRAME_BUFFER_SCREEN_WIDTH), c.expected.width);
    EXPECT_EQ(u16_at(record, FRAME_BUFFER_SCREEN_HEIGHT), c.expected.height);
    EXPECT_EQ(u16_at(record, FRAME_BUFFER_BITS_PER_PIXEL), c.expected.bits_per_pixel);
    EXPECT_EQ(u16_at(record, FRAME_BUFFER_LINE_LENGTH), c.expected.line_length);
    EXPECT_EQ(u32_at(record, FRAME_BUFFER_BYTES), c.expected.frame_buffer_bytes);
    EXPECT_EQ(0, memcmp(&record.bytes[FRAME_BUFFER_RED_SIZE], c.expected.colours, 8));
    EXPECT_EQ(u32_at(record, FRAME_BUFFER_BASE_LOW), 0x40000000u);
    EXPECT_EQ(u32_at(record, FRAME_BUFFER_BASE_HIGH), 0u);
    EXPECT_EQ(u32_at(record, FRAME_BUFFER_FLAGS), 1u);
    EXPECT_EQ(u16_at(record, FRAME_BUFFER_CAPABILITIES), 1u);
  }
}

// The fill writes only its own fields and adds its flag bits to what the
// word held, so a record that was not cleared keeps the rest.
TEST(FillFrameBufferRecord, WritesOnlyItsFieldsAndOrsTheFlags) {
  struct Case {
    uint64_t base;
    uint32_t flags;
  };
  const Case cases[] = {
      {0x00000000C0000000, 0xA5A5A5A5 | 1},
      {0x0000000140000000, 0xA5A5A5A5 | 3},  // at 5 GiB: bit 1 as well
      {0x0000000100000000, 0xA5A5A5A5 | 3},  // exactly 4 GiB
  };
  for (const Case& c : cases) {
    EfiGraphicsOutputModeInformation info = mode_info(1024, 768, 0);
    EfiGraphicsOutputProtocolMode mode{};
    mode.Info = &info;
    mode.FrameBufferBase = c.base;
    FrameBufferRecord record;
    memset(&record, 0xA5, sizeof record);
    fill_frame_buffer_record(&record, mode);

    EXPECT_EQ(u32_at(record, FRAME_BUFFER_BASE_LOW), static_cast<uint32_t>(c.base));
    EXPECT_EQ(u32_at(record, FRAME_BUFFER_BASE_HIGH), static_cast<uint32_t>(c.base >> 32));
    EXPECT_EQ(u32_at(record, FRAME_BUFFER_FLAGS), c.flags);
    const struct {
      uint32_t offset, length;
    } untouched[] = {{0, 15}, {16, 2}, {32, 4}, {46, 4}, {52, 2}, {62, 2}};
    for (const auto& range : untouched) {
      for (uint32_t i = range.offset; i < range.offset + range.length; ++i) {
        EXPECT_EQ(record.bytes[i], 0xA5) << "byte " << i;
      }
    }
  }
}

class FrameBufferRecordTest : public ::testing::Test {
 protected:
  fake::FakeFirmware firmware;
};

TEST_F(FrameBufferRecordTest, InstallGivesAClearedRuntimeTable) {
  FrameBufferRecord* record = install_frame_buffer_record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), record);
  const fake::PoolBlock& block = firmware.pool_blocks().at(record);
  EXPECT_EQ(block.type, EfiRuntimeServicesData);
  EXPECT_EQ(block.size, 64u);
  for (uint8_t byte : record->bytes) EXPECT_EQ(byte, 0);

  remove_frame_buffer_record(record);
  EXPECT_EQ(firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), nullptr);
  EXPECT_EQ(firmware.holdings(), "");
  EXPECT_EQ(firmware.bad_frees(), 0u);
}

TEST_F(FrameBufferRecordTest, InstallFailuresLeaveNothing) {
  for (const char* service : {"AllocatePool", "InstallConfigurationTable"}) {
    SCOPED_TRACE(service);
    firmware.clear_failures();
    firmware.clear_calls();
    firmware.fail(service, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(install_frame_buffer_record(), nullptr);
    EXPECT_EQ(firmware.holdings(), "");
    EXPECT_EQ(firmware.configuration_table_count(), 0u);
  }
  EXPECT_EQ(firmware.calls("InstallConfigurationTable"), 1u);
}

TEST_F(FrameBufferRecordTest, RemoveFreesEvenWhenTheWithdrawalFails) {
  FrameBufferRecord* record = install_frame_buffer_record();
  ASSERT_NE(record, nullptr);
  firmware.fail("InstallConfigurationTable", EFI_NOT_FOUND);
  remove_frame_buffer_record(record);
  EXPECT_EQ(firmware.holdings(), "");
}

TEST_F(FrameBufferRecordTest, RemoveOfNullCallsNothing) {
  firmware.clear_calls();
  remove_frame_buffer_record(nullptr);
  EXPECT_EQ(firmware.call_count(), 0u);
}

}  // namespace
