// The boot-mode record: the mode line, the record's words and the refusal of
// a processor without the long-descriptor translation format.

#include "uefi/boot_mode/boot_mode.h"

#include <gtest/gtest.h>

#include <string>

#include "uefi/cmdline/boot_options.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/processor_state.h"

namespace {

// The three values differ only in their low five bits, the mode field of the CPSR (0x13, 0x1a and
// 0x1f), so nothing but the processor mode tells them apart.
constexpr uint32_t SVC = 0x600001d3;
constexpr uint32_t HYP = 0x600001da;
constexpr uint32_t SYS = 0x600001df;

class BootModeTest : public ::testing::Test {
 protected:
  // These globals outlive a test's firmware. Clearing them before and after each test keeps a
  // record pointer, a log level or a register read count from leaking into the next one.
  void SetUp() override {
    boot_options = BootOptions{};
    fake::processor = fake::ProcessorState{};
    boot_mode_record = nullptr;
  }
  void TearDown() override { SetUp(); }
};

// Returns null when the firmware lists no table under the GUID, which the failure tests rely on.
const BootModeRecord* installed(const fake::FakeFirmware& firmware) {
  return static_cast<const BootModeRecord*>(firmware.configuration_table(BOOT_MODE_RECORD_GUID));
}

// This is the line that the default processor state gives, so only tests that leave cpsr and sctlr
// alone can expect it.
constexpr const char* MODE_LINE = "EFI stub: Entering in SVC mode with MMU enabled\r\n";

TEST_F(BootModeTest, RecordsTheEntryModeAndItsControlRegister) {
  struct Case {
    uint32_t cpsr, sctlr, hsctlr;
    const char* line;
    uint32_t control;
    unsigned sctlr_reads, hsctlr_reads;
  };
  // Bit 0 of the control register is the MMU enable, and in every row the two registers disagree
  // in it, so reading the wrong one would flip the line. In the first row 0x00c5187d is odd and
  // gives "enabled", while 0x30c50838 is even. SYS is reported as SVC and uses SCTLR too.
  const Case cases[] = {
      {SVC, 0x00c5187d, 0x30c50838, "Entering in SVC mode with MMU enabled", 0x00c5187d, 1, 0},
      {SVC, 0x00c50078, 0x30c50839, "Entering in SVC mode with MMU disabled", 0x00c50078, 1, 0},
      {HYP, 0x00c5187d, 0x30c50838, "Entering in HYP mode with MMU disabled", 0x30c50838, 0, 1},
      {HYP, 0x00c50078, 0x30c5183d, "Entering in HYP mode with MMU enabled", 0x30c5183d, 0, 1},
      {SYS, 0x00c5187d, 0x30c50838, "Entering in SVC mode with MMU enabled", 0x00c5187d, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fake::FakeFirmware fw;
    // The read counters live in this state as well. Without the reset they would add up over the
    // cases.
    fake::processor = fake::ProcessorState{};
    fake::processor.cpsr = c.cpsr;
    fake::processor.sctlr = c.sctlr;
    fake::processor.hsctlr = c.hsctlr;
    ASSERT_EQ(record_boot_mode(), EFI_SUCCESS);
    EXPECT_EQ(fw.console_utf8(), std::string("EFI stub: ") + c.line + "\r\n");
    const BootModeRecord* record = installed(fw);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, boot_mode_record);
    EXPECT_EQ(record->entry_cpsr, c.cpsr);
    EXPECT_EQ(record->entry_control, c.control);
    EXPECT_EQ(fake::processor.sctlr_reads, c.sctlr_reads);
    EXPECT_EQ(fake::processor.hsctlr_reads, c.hsctlr_reads);
    const fake::PoolBlock& block = fw.pool_blocks().at(const_cast<BootModeRecord*>(record));
    // Two entry words and two exit words of four bytes each make 16.
    EXPECT_EQ(block.size, 16u);
    EXPECT_EQ(block.type, EfiLoaderData);
  }
}

TEST_F(BootModeTest, OnlyTheLongDescriptorFormatPasses) {
  for (uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
    SCOPED_TRACE(vmsa);
    fake::FakeFirmware fw;
    // Only the low four bits vary, and the loop covers all 16 values: 4 and 8, just outside the
    // accepted range of 5 to 7, are refused.
    fake::processor.id_mmfr0 = 0x10201100 | vmsa;
    const bool accepted = vmsa >= 5 && vmsa <= 7;
    EXPECT_EQ(record_boot_mode(), accepted ? EFI_SUCCESS : EFI_UNSUPPORTED);
    EXPECT_EQ(fw.configuration_table(BOOT_MODE_RECORD_GUID) != nullptr, accepted);
    EXPECT_EQ(
        fw.console_utf8(),
        std::string(MODE_LINE) +
            (accepted ? "" : "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n"));
    if (!accepted) {
      EXPECT_EQ(fw.holdings(), "");
      // The second call withdraws the table that the first one installed. The processor check
      // therefore comes after the install, and the refusal has to undo it.
      EXPECT_EQ(fw.calls("InstallConfigurationTable"), 2u);
    }
  }
}

TEST_F(BootModeTest, FirmwareFailuresReturnTheirStatus) {
  struct Case {
    const char* service;
    EfiStatus status;
    const char* message;
  };
  const Case cases[] = {
      {"AllocatePool", EFI_OUT_OF_RESOURCES, "ERROR: allocate_pool() failed"},
      {"InstallConfigurationTable", EFI_DEVICE_ERROR,
       "ERROR: install_configuration_table() failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    fake::FakeFirmware fw;
    fw.fail(c.service, c.status);
    EXPECT_EQ(record_boot_mode(), c.status);
    EXPECT_EQ(fw.console_utf8(), std::string(MODE_LINE) + "EFI stub: " + c.message + "\r\n");
    // When the install fails the record is already allocated, so empty holdings show that the
    // error path freed it.
    EXPECT_EQ(fw.holdings(), "");
    EXPECT_EQ(fw.bad_frees(), 0u);
    EXPECT_EQ(fw.configuration_table(BOOT_MODE_RECORD_GUID), nullptr);
  }
}

TEST_F(BootModeTest, ExitModeCompletesTheRecord) {
  fake::FakeFirmware firmware;
  fake::processor.cpsr = HYP;
  fake::processor.hsctlr = 0x30c5183d;
  ASSERT_EQ(record_boot_mode(), EFI_SUCCESS);
  BootModeRecord* record = const_cast<BootModeRecord*>(installed(firmware));
  ASSERT_NE(record, nullptr);
  // Bytes 8-15 are the pool's until the exit writes them.
  EXPECT_EQ(record->exit_cpsr, 0xa5a5a5a5u);
  // Clearing the log makes the final count cover record_exit_mode() alone. It must stay at zero,
  // because boot services can no longer be called after the exit.
  firmware.clear_calls();
  fake::processor.cpsr = SVC;
  // HSCTLR still holds the entry value here, so the expected 0x00c50078 shows that the register is
  // chosen by the mode at exit, not by the mode at entry.
  fake::processor.sctlr = 0x00c50078;
  record_exit_mode();
  EXPECT_EQ(record->entry_cpsr, HYP);
  EXPECT_EQ(record->entry_control, 0x30c5183du);
  EXPECT_EQ(record->exit_cpsr, SVC);
  EXPECT_EQ(record->exit_control, 0x00c50078u);
  EXPECT_EQ(firmware.call_count(), 0u);
}

}  // namespace
