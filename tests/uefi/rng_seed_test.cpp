// The RNG seed table on the fake firmware: the merge of an earlier loader's
// seed, the one fallback to the default algorithm, and that no seed bytes
// survive in pool memory that the stub gives back.

#include "uefi/rng/rng_seed.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char ALLOCATION_WARNING[] =
    "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
constexpr char SEED_WARNING[] =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
constexpr char RETAINING_WARNING[] = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

uint32_t count_of(const void* table) {
  uint32_t count;
  memcpy(&count, table, sizeof count);
  return count;
}

Bytes bytes_of(const void* p, size_t size) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + size);
}

// The fake's GetRNG delivers 1, 2, 3, ... from its first successful call on.
Bytes fresh_bytes() {
  Bytes b;
  for (uint8_t i = 1; i <= RNG_SEED_FRESH_BYTES; ++i) b.push_back(i);
  return b;
}

// Tables of cases bring a fake firmware per case.
class RngSeedCases : public ::testing::Test {
 protected:
  void SetUp() override { boot_options = BootOptions{}; }
  void TearDown() override { boot_options = BootOptions{}; }
};

class RngSeedTest : public RngSeedCases {
 protected:
  // An earlier loader's table in pool memory: the count, then `stored`
  // bytes 0xC0, 0xC1, ... (fewer than the count says, when asked to).
  uint8_t* add_previous(uint32_t count, uint32_t stored) {
    void* p = nullptr;
    EXPECT_EQ(system_table->BootServices->AllocatePool(EfiACPIReclaimMemory,
                                                       RNG_SEED_COUNT_SIZE + stored, &p),
              EFI_SUCCESS);
    uint8_t* table = static_cast<uint8_t*>(p);
    memcpy(table, &count, sizeof count);
    for (uint32_t i = 0; i < stored; ++i) table[RNG_SEED_COUNT_SIZE + i] = 0xC0 + i;
    firmware.add_configuration_table(RNG_SEED_TABLE_GUID, table);
    firmware.clear_calls();
    return table;
  }

  // The bytes of every pool block as FreePool receives it, for the blocks
  // of the given size.
  void watch_frees(size_t size) {
    firmware.before_call = [this, size](const std::string& service, unsigned) {
      if (service != "FreePool") return;
      for (const auto& [p, block] : firmware.pool_blocks()) {
        if (block.size == size) freed.push_back(bytes_of(p, size));
      }
    };
  }

  fake::FakeFirmware firmware;
  std::vector<Bytes> freed;
};

TEST_F(RngSeedTest, FreshSeedWithoutPreviousTable) {
  firmware.add_rng();
  EXPECT_EQ(install_rng_seed_table(), EFI_SUCCESS);
  const void* table = firmware.configuration_table(RNG_SEED_TABLE_GUID);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(firmware.pool_blocks().at(const_cast<void*>(table)).size, 36u);
  EXPECT_EQ(firmware.pool_blocks().at(const_cast<void*>(table)).type, EfiACPIReclaimMemory);
  EXPECT_EQ(count_of(table), 32u);
  EXPECT_EQ(bytes_of(static_cast<const uint8_t*>(table) + 4, 32), fresh_bytes());
  EXPECT_EQ(firmware.rng_calls_algorithms(), Bytes{1});  // raw
  EXPECT_EQ(firmware.console_utf8(), "");
}

TEST_F(RngSeedTest, PreviousSeedOf512BytesIsMergedZeroedAndFreed) {
  firmware.add_rng();
  uint8_t* previous = add_previous(512, 512);
  const Bytes previous_seed = bytes_of(previous + 4, 512);
  Bytes at_free;
  firmware.before_call = [&](const std::string& service, unsigned) {
    if (service == "FreePool") at_free = bytes_of(previous, 516);
  };

  EXPECT_EQ(install_rng_seed_table(), EFI_SUCCESS);
  const uint8_t* table =
      static_cast<const uint8_t*>(firmware.configuration_table(RNG_SEED_TABLE_GUID));
  ASSERT_NE(table, previous);
  EXPECT_EQ(firmware.configuration_table_count(), 1u);  // replaced under the same GUID
  EXPECT_EQ(firmware.pool_blocks().at(const_cast<uint8_t*>(table)).size, 548u);
  EXPECT_EQ(count_of(table), 544u);
  EXPECT_EQ(bytes_of(table + 4, 32), fresh_bytes());
  EXPECT_EQ(bytes_of(table + 36, 512), previous_seed);

  // Freed after the install, its seed zeroed and its count word kept.
  EXPECT_EQ(firmware.call_log().back(), "FreePool");
  EXPECT_EQ(firmware.pool_blocks().count(previous), 0u);
  Bytes expected(516, 0);
  memcpy(expected.data(), "\x00\x02\x00\x00", 4);
  EXPECT_EQ(at_free, expected);
  EXPECT_EQ(firmware.bad_frees(), 0u);
  EXPECT_EQ(firmware.console_utf8(), "");
}

// Counts that are not merged: the previous table is replaced under the GUID
// but left allocated and unchanged, and nothing past its count is read
// (the huge count has no seed bytes behind it at all).
TEST_F(RngSeedCases, PreviousTableNotMerged) {
  struct Case {
    uint32_t count;
    uint32_t stored;
  };
  for (const Case c : {Case{513, 513}, Case{0xffffffff, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.count);
    fake::FakeFirmware fw;
    fw.add_rng();
    void* p = nullptr;
    ASSERT_EQ(system_table->BootServices->AllocatePool(EfiACPIReclaimMemory, 4 + c.stored, &p),
              EFI_SUCCESS);
    uint8_t* previous = static_cast<uint8_t*>(p);
    memcpy(previous, &c.count, 4);
    for (uint32_t i = 0; i < c.stored; ++i) previous[4 + i] = static_cast<uint8_t>(i);
    const Bytes before = bytes_of(previous, 4 + c.stored);
    fw.add_configuration_table(RNG_SEED_TABLE_GUID, previous);

    EXPECT_EQ(install_rng_seed_table(), EFI_SUCCESS);
    const void* table = fw.configuration_table(RNG_SEED_TABLE_GUID);
    ASSERT_NE(table, previous);
    EXPECT_EQ(fw.configuration_table_count(), 1u);
    EXPECT_EQ(fw.pool_blocks().at(const_cast<void*>(table)).size, 36u);
    EXPECT_EQ(count_of(table), 32u);
    ASSERT_EQ(fw.pool_blocks().count(previous), 1u);
    EXPECT_EQ(bytes_of(previous, 4 + c.stored), before);
    EXPECT_EQ(fw.calls("FreePool"), 0u);
  }
}

// Only a raw algorithm that the firmware does not offer earns a second
// request, with the default algorithm.
TEST_F(RngSeedCases, DefaultAlgorithmOnlyAfterRawUnsupported) {
  struct Case {
    const char* name;
    bool raw, default_algorithm;
    EfiStatus inject;
    unsigned inject_nth;
    unsigned calls;
    EfiStatus result;
  };
  const Case cases[] = {
      {"raw unsupported", false, true, EFI_SUCCESS, 0, 2, EFI_SUCCESS},
      {"neither", false, false, EFI_SUCCESS, 0, 2, EFI_UNSUPPORTED},
      {"raw fails otherwise", true, true, EFI_DEVICE_ERROR, 1, 1, EFI_DEVICE_ERROR},
      {"raw busy", true, true, EFI_NOT_READY, 1, 1, EFI_NOT_READY},
      {"default fails", false, true, EFI_DEVICE_ERROR, 2, 2, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeFirmware fw;
    fw.add_rng(c.raw, c.default_algorithm);
    if (c.inject != EFI_SUCCESS) fw.fail("Rng.GetRNG", c.inject, c.inject_nth);
    std::vector<Bytes> freed_tables;
    fw.before_call = [&](const std::string& service, unsigned) {
      if (service != "FreePool") return;
      for (const auto& [p, block] : fw.pool_blocks())
        freed_tables.push_back(bytes_of(p, block.size));
    };

    EXPECT_EQ(install_rng_seed_table(), c.result);
    EXPECT_EQ(fw.calls("Rng.GetRNG"), c.calls);
    if (c.result == EFI_SUCCESS) {
      EXPECT_EQ(fw.rng_calls_algorithms(), (Bytes{1, 0}));
      EXPECT_EQ(
          bytes_of(static_cast<const uint8_t*>(fw.configuration_table(RNG_SEED_TABLE_GUID)) + 4,
                   32),
          fresh_bytes());
      EXPECT_EQ(fw.console_utf8(), "");
    } else {
      EXPECT_EQ(fw.configuration_table(RNG_SEED_TABLE_GUID), nullptr);
      EXPECT_EQ(fw.holdings(), "");
      EXPECT_EQ(freed_tables, std::vector<Bytes>{Bytes(36, 0)});
      EXPECT_EQ(fw.console_utf8(), SEED_WARNING);
    }
  }
}

TEST_F(RngSeedTest, AllocationFailureWithPreviousTableLeavesTheLineOpen) {
  firmware.add_rng();
  uint8_t* previous = add_previous(16, 16);
  const Bytes before = bytes_of(previous, 20);
  firmware.fail("AllocatePool", EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(install_rng_seed_table(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(firmware.console_utf8(), std::string(ALLOCATION_WARNING) + RETAINING_WARNING);
  EXPECT_EQ(firmware.calls("Rng.GetRNG"), 0u);
  EXPECT_EQ(firmware.configuration_table(RNG_SEED_TABLE_GUID), previous);
  EXPECT_EQ(bytes_of(previous, 20), before);
}

TEST_F(RngSeedTest, InstallFailureZeroesAndFreesTheNewTable) {
  firmware.add_rng();
  uint8_t* previous = add_previous(16, 16);
  const Bytes before = bytes_of(previous, 20);
  watch_frees(36 + 16);
  firmware.fail("InstallConfigurationTable", EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(install_rng_seed_table(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(firmware.console_utf8(), std::string(SEED_WARNING) + RETAINING_WARNING);
  EXPECT_EQ(freed, std::vector<Bytes>{Bytes(52, 0)});
  // The previous table stays installed, allocated and unchanged.
  EXPECT_EQ(firmware.configuration_table(RNG_SEED_TABLE_GUID), previous);
  EXPECT_EQ(firmware.pool_blocks().size(), 1u);
  EXPECT_EQ(bytes_of(previous, 20), before);
}

TEST_F(RngSeedTest, WithoutRngProtocolNothingIsPrinted) {
  uint8_t* previous = add_previous(16, 16);
  const Bytes before = bytes_of(previous, 20);
  EXPECT_EQ(install_rng_seed_table(), EFI_NOT_FOUND);
  EXPECT_EQ(firmware.console_utf8(), "");
  EXPECT_EQ(firmware.call_log(), std::vector<std::string>{"LocateProtocol"});
  EXPECT_EQ(bytes_of(previous, 20), before);
}

TEST_F(RngSeedTest, ReadRandomBytesUsesTheDefaultAlgorithm) {
  uint8_t buffer[4] = {};
  EXPECT_EQ(read_random_bytes(4, buffer), EFI_NOT_FOUND);
  firmware.add_rng(false, true);
  EXPECT_EQ(read_random_bytes(4, buffer), EFI_SUCCESS);
  EXPECT_EQ(bytes_of(buffer, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(firmware.rng_calls_algorithms(), Bytes{0});
  EXPECT_EQ(firmware.console_utf8(), "");
}

}  // namespace
