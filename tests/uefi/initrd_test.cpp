// The initial RAM disk through Load File 2: the media path, the two calls,
// the not-found rule, and providers that do not keep to their sizes.

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/initrd/initrd.h"
#include "uefi/testing/fake_firmware.h"

namespace {

// Sentinel for the out variables. Zero could not serve, because a load that finds no disk writes
// zeros, so a 7 left behind shows that nothing was written.
constexpr uint32_t UNTOUCHED = 7;
constexpr uint32_t PAGE = 4096;

// The pattern starts 5, 18, 31 and wraps at a byte. As 13 is odd, 256 neighbouring bytes are all
// different, so a copy shifted by a few bytes fails the comparison.
std::vector<uint8_t> disk(size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(i * 13 + 5);
  return out;
}

class InitrdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_options = BootOptions{};
    region = firmware.add_backed_region(16);
  }

  // Resets the three out variables first, so that a loop over cases cannot mistake the previous
  // case's results for its own.
  EfiStatus load(uint32_t ceiling = 0xffffffff) {
    address = UNTOUCHED;
    size = UNTOUCHED;
    allocated = UNTOUCHED;
    return load_initrd_from_media_path(firmware.loaded_image(), &address, &size, 0xffffffff,
                                       ceiling, &allocated);
  }

  fake::FakeFirmware firmware;
  uint64_t region = 0;
  uint32_t address = UNTOUCHED;
  uint32_t size = UNTOUCHED;
  uint32_t allocated = UNTOUCHED;
};

TEST(InitrdMediaPath, IsTheVendorMediaNodeAndTheEndNode) {
  const uint8_t expected[24] = {0x04, 0x03, 20,   0,    0x27, 0xE4, 0x68, 0x55,
                                0xFC, 0x68, 0x3D, 0x4F, 0xAC, 0x74, 0xCA, 0x55,
                                0x52, 0x31, 0xCC, 0x68, 0x7F, 0xFF, 4,    0};
  EXPECT_EQ(memcmp(&InitrdMediaPath, expected, sizeof expected), 0);
}

TEST_F(InitrdTest, NullOutPointers) {
  // A disk is on offer, so that the null pointer is the reason for the refusal; without a disk the
  // answer would be success.
  firmware.add_initrd(disk(10));
  EXPECT_EQ(
      load_initrd_from_media_path(firmware.loaded_image(), nullptr, &size, ~0u, ~0u, &allocated),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_initrd_from_media_path(firmware.loaded_image(), &address, nullptr, ~0u, ~0u,
                                        &allocated),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_initrd_from_media_path(firmware.loaded_image(), &address, &size, ~0u, ~0u,
                                        nullptr),
            EFI_INVALID_PARAMETER);
  // The pointers are checked before the firmware is called at all.
  EXPECT_EQ(firmware.call_count(), 0u);
}

TEST_F(InitrdTest, FiveThousandBytesInTwoPagesBelowTheCeiling) {
  const std::vector<uint8_t> data = disk(5000);
  firmware.add_initrd(data);
  // The ceiling covers 8 of the region's 16 pages. 5000 bytes round up to 2 pages, and the highest
  // pair below the ceiling is pages 6 and 7, hence region + 6 * PAGE.
  ASSERT_EQ(load(static_cast<uint32_t>(region) + 8 * PAGE), EFI_SUCCESS);
  EXPECT_EQ(address, region + 6 * PAGE);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(allocated, 5000u);
  EXPECT_EQ(firmware.allocated_pages().size(), 2u);
  EXPECT_EQ(memcmp(reinterpret_cast<void*>(uintptr_t{address}), data.data(), data.size()), 0);
  EXPECT_EQ(firmware.console_utf8(),
            "EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\r\n");
}

TEST_F(InitrdTest, NotFoundMeansNoDisk) {
  // Nobody offers one.
  EXPECT_EQ(load(), EFI_SUCCESS);
  // Success alone does not mean that a disk was loaded; a caller has to look at the size.
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);

  firmware.add_initrd(disk(5000));
  struct Case {
    const char* service;
    EfiStatus injected;
    EfiStatus result;
  };
  // EFI_NOT_FOUND from any of these three services counts as no disk, whereas the other errors
  // reach the caller unchanged.
  const Case cases[] = {
      {"LocateDevicePath", EFI_NOT_FOUND, EFI_SUCCESS},
      {"HandleProtocol", EFI_NOT_FOUND, EFI_SUCCESS},
      {"AllocatePages", EFI_NOT_FOUND, EFI_SUCCESS},
      {"LocateDevicePath", EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {"HandleProtocol", EFI_UNSUPPORTED, EFI_UNSUPPORTED},
      {"AllocatePages", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
  };
  for (const Case& c : cases) {
    firmware.clear_failures();
    firmware.fail(c.service, c.injected);
    EXPECT_EQ(load(), c.result) << c.service;
    // No disk sets the outputs to 0, but an error leaves them as the caller had them.
    const uint32_t out = c.result == EFI_SUCCESS ? 0 : UNTOUCHED;
    EXPECT_EQ(address, out) << c.service;
    EXPECT_EQ(size, out) << c.service;
    EXPECT_EQ(allocated, out) << c.service;
  }
  // No free range below the ceiling.
  firmware.clear_failures();
  EXPECT_EQ(load(static_cast<uint32_t>(region) - 1), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(firmware.console_utf8(), "");
  EXPECT_EQ(firmware.holdings(), "");
}

TEST_F(InitrdTest, SecondLoadFailureFreesExactlyItsPages) {
  firmware.add_initrd(disk(5000));
  // A page of the test's own, so that a cleanup that frees too much shows up.
  EfiPhysicalAddress other = 0;
  ASSERT_EQ(firmware.table()->BootServices->AllocatePages(AllocateAnyPages, EfiLoaderData, 1,
                                                          &other),
            EFI_SUCCESS);
  // The first call is the size query and succeeds; the second fails after pages were taken for the
  // disk. Its device error comes back as EFI_LOAD_ERROR.
  firmware.fail("LoadFile2.LoadFile", EFI_DEVICE_ERROR, 2);
  EXPECT_EQ(load(), EFI_LOAD_ERROR);
  EXPECT_EQ(address, UNTOUCHED);
  EXPECT_EQ(size, UNTOUCHED);
  EXPECT_EQ(firmware.allocated_pages(), std::set<uint64_t>{other});
  EXPECT_EQ(firmware.bad_frees(), 0u);
  EXPECT_EQ(firmware.console_utf8(), "");
}

// Providers that lie: the size query must be answered with
// EFI_BUFFER_TOO_SMALL and a size that 32-bit pages can hold, and the load
// may not claim more than the size it was given.
TEST_F(InitrdTest, ProvidersThatDoNotKeepToTheirSizes) {
  firmware.add_initrd({});
  struct Case {
    const char* what;
    EfiStatus query_status;
    EfiUintn query_size;
    EfiUintn loaded_size;
    EfiStatus result;
    uint32_t size;
  };
  // Rounding 0xfffff001 up to whole pages gives 0x100000000, which no longer fits in 32 bits. A
  // claim of 8192 would fit the two pages taken for 5000 bytes, but the limit is the announced
  // size and not the pages.
  const Case cases[] = {
      {"query answers success", EFI_SUCCESS, 0, 0, EFI_LOAD_ERROR, UNTOUCHED},
      {"query fails", EFI_DEVICE_ERROR, 5000, 5000, EFI_LOAD_ERROR, UNTOUCHED},
      {"more than 32-bit pages", EFI_BUFFER_TOO_SMALL, 0xfffff001, 5000, EFI_LOAD_ERROR,
       UNTOUCHED},
      {"load claims one byte more", EFI_BUFFER_TOO_SMALL, 5000, 5001, EFI_LOAD_ERROR, UNTOUCHED},
      {"load claims the pages' size", EFI_BUFFER_TOO_SMALL, 5000, 8192, EFI_LOAD_ERROR,
       UNTOUCHED},
      {"load brings less", EFI_BUFFER_TOO_SMALL, 5000, 4000, EFI_SUCCESS, 4000},
  };
  for (const Case& c : cases) {
    unsigned call = 0;
    firmware.initrd_provider = [&](EfiUintn* size_inout, void* buffer) -> EfiStatus {
      if (++call == 1) {
        // The query starts from nothing.
        EXPECT_EQ(*size_inout, 0u) << c.what;
        EXPECT_EQ(buffer, nullptr) << c.what;
        *size_inout = c.query_size;
        return c.query_status;
      }
      EXPECT_EQ(*size_inout, c.query_size) << c.what;
      // Writes no more than the buffer holds: a claim of 5001 stores 5000 bytes, and just the
      // reported size is false.
      memset(buffer, 0x5A, std::min(*size_inout, c.loaded_size));
      *size_inout = c.loaded_size;
      return EFI_SUCCESS;
    };
    EXPECT_EQ(load(), c.result) << c.what;
    EXPECT_EQ(size, c.size) << c.what;
    if (c.result == EFI_SUCCESS) {
      // The pages stay as taken for the size announced, and are freed by it.
      EXPECT_EQ(firmware.allocated_pages().size(), 2u);
      // Freeing by the loaded size would go wrong here: 4000 bytes are 1 page, 5000 are 2.
      EXPECT_EQ(allocated, c.query_size) << c.what;
      firmware.table()->BootServices->FreePages(address, 2);
    }
    EXPECT_EQ(firmware.holdings(), "") << c.what;
    EXPECT_EQ(firmware.bad_frees(), 0u);
  }
}

}  // namespace
