// Placement of the unpacked kernel's reservation, and the unused image
// relocation, on the fake firmware.

#include "uefi/memory/kernel_placement.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "uefi/cmdline/boot_options.h"
#include "uefi/memory/memory_map.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake::FakeFirmware;

// boot_options is shared by the whole test program. It is reset on both sides of a test, since one
// of them raises the log level and would otherwise change the console text that later tests
// expect.
class KernelPlacement : public testing::Test {
 protected:
  KernelPlacement() { boot_options = BootOptions{}; }
  ~KernelPlacement() override { boot_options = BootOptions{}; }
  FakeFirmware firmware;
};

TEST(KernelPlacementBlocks, ReservationFromTheBlockAddress) {
  boot_options = BootOptions{};
  struct Case {
    uint32_t block;
    uint32_t target;
    uint32_t reserve;
    unsigned frees;
    std::string info;
  };
  // The target lies 0x5000 above the reservation, at 0x8000 past a 2 MiB boundary. A block at
  // 0x40000000 gives back 3 pages in front and 0x1fd behind. A block at 0x40003000 starts exactly
  // at the reservation, so there is one margin and one free. At 0x40004000 that reservation would
  // begin before the block, so both addresses move up by 2 MiB.
  const Case cases[] = {
      {0x40000000, 0x40008000, 0x40003000, 2, ""},
      {0x40003000, 0x40008000, 0x40003000, 1, ""},
      {0x40004000, 0x40208000, 0x40203000, 2,
       "EFI stub: Free memory starts at 0x40004000, setting kernel_base to 0x40200000\r\n"},
  };
  for (const Case& c : cases) {
    FakeFirmware fw;
    fw.add_region(EfiBootServicesData, 0x30000000, 16);
    fw.add_region(EfiConventionalMemory, c.block, 0x10000);  // 256 MiB
    uint32_t target = 0, reserve = 0, length = 0;
    ASSERT_EQ(place_kernel_image(&target, &reserve, &length), EFI_SUCCESS) << std::hex << c.block;
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(reserve, c.reserve);
    EXPECT_EQ(length, 0x2000000u);
    // Exactly the reservation stays held: the margins went back whole.
    const auto& pages = fw.allocated_pages();
    ASSERT_EQ(pages.size(), 0x2000u) << std::hex << c.block;
    EXPECT_EQ(*pages.begin(), c.reserve);
    // The first page, the last page and a count of 0x2000 together prove one unbroken range.
    EXPECT_EQ(*pages.rbegin(), c.reserve + 0x2000000u - 0x1000);
    EXPECT_EQ(fw.calls("FreePages"), c.frees);
    EXPECT_EQ(fw.bad_frees(), 0u);
    EXPECT_EQ(fw.console_utf8(), c.info);
  }
}

TEST_F(KernelPlacement, DebugLineOnlyWithTheDebugLevel) {
  firmware.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
  uint32_t target, reserve, length;
  ASSERT_EQ(place_kernel_image(&target, &reserve, &length), EFI_SUCCESS);
  EXPECT_EQ(firmware.console_utf8(), "");
  // Gives the first reservation back, so that the second run finds the same block and arrives at
  // the same addresses.
  free_pages_for_size(length, reserve);

  boot_options.log_level = 10;
  ASSERT_EQ(place_kernel_image(&target, &reserve, &length), EFI_SUCCESS);
  EXPECT_EQ(firmware.console_utf8(),
            "EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000\r\n");
}

TEST_F(KernelPlacement, NoRoomIsReportedWithTheAllocatorsStatus) {
  // 0x2200 pages are needed: 0x2000 for the reservation and 0x200 (2 MiB) as room to align it.
  firmware.add_region(EfiConventionalMemory, 0x40000000, 0x21ff);  // one page short
  uint32_t target = 1, reserve = 2, length = 3;
  EXPECT_EQ(place_kernel_image(&target, &reserve, &length), EFI_NOT_FOUND);
  EXPECT_EQ(firmware.console_utf8(),
            "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n");
  EXPECT_EQ(target, 1u);
  EXPECT_EQ(reserve, 2u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(firmware.holdings(), "");
}

TEST_F(KernelPlacement, RefusedMarginStaysHeldAndPlacementSucceeds) {
  firmware.add_region(EfiConventionalMemory, 0x40000000, 0x10000);
  firmware.fail("FreePages", EFI_DEVICE_ERROR, 1);
  uint32_t target, reserve, length;
  EXPECT_EQ(place_kernel_image(&target, &reserve, &length), EFI_SUCCESS);
  // The front margin of 3 pages, from 0x40000000 to 0x40003000, is the one whose free was refused.
  EXPECT_EQ(firmware.allocated_pages().size(), 0x2000u + 3);
}

TEST_F(KernelPlacement, RelocateImageCopiesToThePreferredOrLowestAddress) {
  const uint64_t backed = firmware.add_backed_region(64, 0x10000);
  auto* image = static_cast<uint8_t*>(firmware.firmware_memory(100));
  for (int i = 0; i < 100; ++i) image[i] = static_cast<uint8_t>(i * 7);
  const uint32_t source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image));

  // In and out: the image's current address goes in, and the new one comes out on success. A
  // failure leaves it naming the source.
  uint32_t address = source;
  const uint32_t preferred = static_cast<uint32_t>(backed + 0x8000);
  ASSERT_EQ(relocate_image(&address, 100, 0x2000, preferred, 0x1000, 0), EFI_SUCCESS);
  EXPECT_EQ(address, preferred);
  EXPECT_EQ(memcmp(reinterpret_cast<void*>(uintptr_t{address}), image, 100), 0);

  // The preferred address is taken now: the lowest fit at the alignment.
  address = source;
  ASSERT_EQ(relocate_image(&address, 100, 0x1000, preferred, 0x4000, 0), EFI_SUCCESS);
  EXPECT_EQ(address, backed);
  EXPECT_EQ(memcmp(reinterpret_cast<void*>(uintptr_t{address}), image, 100), 0);

  address = source;
  // 0x100000 bytes are 256 pages, more than the 64 of the region.
  EXPECT_EQ(relocate_image(&address, 100, 0x100000, preferred, 0x1000, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, source);
  EXPECT_EQ(firmware.console_utf8(),
            "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");

  uint32_t zero = 0;
  EXPECT_EQ(relocate_image(nullptr, 100, 0x1000, preferred, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(relocate_image(&zero, 100, 0x1000, preferred, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(relocate_image(&address, 0, 0x1000, preferred, 0, 0), EFI_INVALID_PARAMETER);
  // The image must fit its allocation: 0x1001 bytes do not go into 0x1000.
  EXPECT_EQ(relocate_image(&address, 0x1001, 0x1000, preferred, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(address, source);
}

}  // namespace
