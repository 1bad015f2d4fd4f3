// The PCI bus-master stop: which devices lose their drivers, which bridges
// lose Bus Master Enable, and that no failure stops it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/pci/pci_dma.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake::PciDevice;

class PciDmaTest : public ::testing::Test {
 protected:
  void SetUp() override { boot_options = BootOptions{}; }

  bool disconnected(const PciDevice& d) const {
    const auto& list = firmware.disconnected();
    return std::count(list.begin(), list.end(), d.handle) == 1;
  }

  fake::FakeFirmware firmware;
};

TEST_F(PciDmaTest, NoHandlesIsSilentAndAllocatesNothing) {
  stop_pci_dma();
  firmware.fail("LocateHandle", EFI_SUCCESS);
  stop_pci_dma();
  EXPECT_EQ(firmware.calls("LocateHandle"), 2u);
  EXPECT_EQ(firmware.calls("AllocatePool"), 0u);
  EXPECT_EQ(firmware.console_utf8(), "");
}

TEST_F(PciDmaTest, DriversOffBusZeroExceptVgaAndBridgeBusMasterCleared) {
  PciDevice& net_bus1 = firmware.add_pci_device(1, 0x0200, 0x0006);
  PciDevice& net_bus0 = firmware.add_pci_device(0, 0x0200, 0x0006);
  PciDevice& vga = firmware.add_pci_device(2, 0x0300, 0x0007);
  PciDevice& display = firmware.add_pci_device(2, 0x0380, 0x0007);
  PciDevice& bridge = firmware.add_pci_device(0, 0x0604, 0x0507);
  PciDevice& idle_bridge = firmware.add_pci_device(0, 0x0604, 0x0503);
  PciDevice& bridge_bus1 = firmware.add_pci_device(1, 0x0604, 0x0004);

  stop_pci_dma();

  EXPECT_TRUE(disconnected(net_bus1));
  EXPECT_FALSE(disconnected(net_bus0));
  EXPECT_FALSE(disconnected(vga));
  EXPECT_TRUE(disconnected(display));
  EXPECT_FALSE(disconnected(bridge));
  EXPECT_TRUE(disconnected(bridge_bus1));
  EXPECT_EQ(firmware.disconnected().size(), 3u);

  EXPECT_EQ(bridge.config_word(0x04), 0x0503);
  EXPECT_EQ(bridge.config_writes, 1u);
  EXPECT_EQ(idle_bridge.config_writes, 0u);
  EXPECT_EQ(bridge_bus1.config_word(0x04), 0x0000);
  // Only bridges are written, never a device's own command register.
  for (const PciDevice* d : {&net_bus1, &net_bus0, &vga, &display}) {
    EXPECT_EQ(d->config_writes, 0u);
  }
  EXPECT_EQ(firmware.console_utf8(), "");
  EXPECT_EQ(firmware.holdings(), "");
}

TEST_F(PciDmaTest, HandleThatFailsIsSkippedSilently) {
  // Two devices per pass, so the first handle's HandleProtocol calls are the
  // first and the third.
  PciDevice& first = firmware.add_pci_device(1, 0x0604, 0x0004);
  PciDevice& second = firmware.add_pci_device(1, 0x0604, 0x0004);
  firmware.fail("HandleProtocol", EFI_UNSUPPORTED, 1);
  firmware.fail("HandleProtocol", EFI_UNSUPPORTED, 3);
  stop_pci_dma();
  EXPECT_FALSE(disconnected(first));
  EXPECT_EQ(first.config_writes, 0u);
  EXPECT_TRUE(disconnected(second));
  EXPECT_EQ(second.config_word(0x04), 0);

  // A failed location skips only the first pass, a failed class read the
  // pass it is in.
  firmware.clear_failures();
  PciDevice& third = firmware.add_pci_device(1, 0x0604, 0x0004);
  firmware.clear_calls();
  firmware.fail("PciIo.GetLocation", EFI_DEVICE_ERROR, 3);
  firmware.fail("PciIo.Pci.Read", EFI_DEVICE_ERROR, 1);
  stop_pci_dma();
  EXPECT_FALSE(disconnected(third));
  EXPECT_EQ(third.config_word(0x04), 0);
  EXPECT_FALSE(disconnected(first));
  EXPECT_EQ(first.config_word(0x04), 0);
  EXPECT_EQ(firmware.console_utf8(), "");
  EXPECT_EQ(firmware.holdings(), "");
}

TEST_F(PciDmaTest, FailedWriteIsReportedAndTheNextBridgeCleared) {
  PciDevice& first = firmware.add_pci_device(0, 0x0604, 0x0006);
  PciDevice& second = firmware.add_pci_device(0, 0x0604, 0x0006);
  firmware.fail("PciIo.Pci.Write", EFI_DEVICE_ERROR, 1);
  stop_pci_dma();
  EXPECT_EQ(firmware.console_utf8(), "EFI stub: ERROR: Failed to disable PCI busmastering\r\n");
  EXPECT_EQ(first.config_word(0x04), 0x0006);
  EXPECT_EQ(second.config_word(0x04), 0x0002);
  EXPECT_EQ(firmware.holdings(), "");
}

TEST(PciDma, FailuresBeforeThePassesAreReported) {
  boot_options = BootOptions{};
  struct Case {
    const char* service;
    unsigned nth;
    const char* message;
    unsigned pool_allocations;
  };
  const Case cases[] = {
      {"LocateHandle", 1, "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n", 0},
      {"AllocatePool", 1, "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n", 1},
      {"LocateHandle", 2, "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n", 1},
  };
  for (const Case& c : cases) {
    fake::FakeFirmware fw;
    PciDevice& bridge = fw.add_pci_device(1, 0x0604, 0x0004);
    fw.fail(c.service, EFI_DEVICE_ERROR, c.nth);
    stop_pci_dma();
    EXPECT_EQ(fw.console_utf8(), c.message) << c.service << " " << c.nth;
    EXPECT_EQ(fw.calls("AllocatePool"), c.pool_allocations) << c.service;
    EXPECT_EQ(fw.calls("HandleProtocol"), 0u) << c.service;
    EXPECT_EQ(bridge.config_word(0x04), 0x0004);
    EXPECT_EQ(fw.holdings(), "") << c.service;
  }
}

// A fetch that reports more than the buffer from the size query holds: the
// handles in the buffer are walked, and nothing past it.
TEST(PciDma, HandleListClaimedLargerThanItsBuffer) {
  boot_options = BootOptions{};
  constexpr EfiUintn LIST_SIZE = 2 * sizeof(EfiHandle);
  const EfiUintn overstatements[] = {sizeof(EfiHandle), 4096, ~EfiUintn{0} - LIST_SIZE};
  for (const EfiUintn overstates : overstatements) {
    SCOPED_TRACE(overstates);
    fake::FakeFirmware fw;
    PciDevice& bridge = fw.add_pci_device(1, 0x0604, 0x0004);
    PciDevice& net = fw.add_pci_device(1, 0x0200, 0x0006);
    fw.handle_list_overstates = overstates;
    stop_pci_dma();
    EXPECT_EQ(fw.disconnected(), (std::vector<EfiHandle>{bridge.handle, net.handle}));
    EXPECT_EQ(bridge.config_word(0x04), 0x0000);
    EXPECT_EQ(fw.calls("HandleProtocol"), 4u);  // two handles, two passes
    EXPECT_EQ(fw.pool_requests(), std::vector<size_t>{LIST_SIZE});
    EXPECT_EQ(fw.console_utf8(), "");
    EXPECT_EQ(fw.holdings(), "");
  }
}

}  // namespace
