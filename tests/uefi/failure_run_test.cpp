// Every firmware call of a boot fails in turn, over boots that take each of
// the stub's paths: whatever fails, the boot either hands over sound state
// or stops with an error, holding nothing but what must stay.

#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/uefi/test_boot.h"
#include "tests/uefi/test_trees.h"
#include "uefi/graphics/frame_buffer.h"

namespace {

using namespace test_boot;

// The board tree file fits one page.
constexpr uint64_t FILE_PAGES = 1;
// Below any LPAE support.
constexpr uint32_t ID_MMFR0_WITHOUT_LPAE = 0x10201104;

// A boot set-up and what its clean boot shows: that it took its path.
struct BootSetup {
  const char* name;
  std::u16string options;
  std::function<void(Machine&)> prepare;
  std::function<::testing::AssertionResult(const Machine&, const fake::BootOutcome&)> took_path;
};

::testing::AssertionResult check(bool ok, const Machine& machine, const char* what) {
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ":\n" << machine.console();
}

const BootSetup SETUPS[] = {
    {"everything offered", EVERYTHING_OPTIONS, [](Machine& m) { m.offer_everything(); },
     [](const Machine& m, const fake::BootOutcome& outcome) {
       for (const EfiGuid& guid : {FRAME_BUFFER_RECORD_GUID, TPM_EVENT_LOG_TABLE_GUID,
                                   RNG_SEED_TABLE_GUID, MEMRESERVE_CONFIG_TABLE_GUID}) {
         if (m.firmware.configuration_table(guid) == nullptr) {
           return ::testing::AssertionFailure() << "a table is missing";
         }
       }
       return check(test_trees::property_text(outcome.registers.tree, "/", "compatible") ==
                        std::string("tavro,file-board") + '\0',
                    m, "the dtb= file is not the tree");
     }},
    {"Secure Boot on", u"console=ttyAMA0 efi=disable_early_pci_dma",
     [](Machine& m) {
       m.offer_everything();
       m.secure_boot_on();
       m.firmware.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_NON_VOLATILE, {0});
       // Volatile, as the first-stage loader leaves it; 0 keeps validation on.
       m.firmware.set_variable(u"MokSBStateRT", MOK_VARIABLE_GUID, EFI_VARIABLE_RUNTIME_ACCESS,
                               {0});
     },
     [](const Machine& m, const fake::BootOutcome&) {
       return check(m.firmware.calls("GetVariable") == 3 &&
                        m.console().find(line("UEFI Secure Boot is enabled.")) != std::string::npos,
                    m, "Secure Boot not read as on");
     }},
    {"first exit refused", EVERYTHING_OPTIONS,
     [](Machine& m) {
       m.offer_everything();
       // The map changes between the first read and the first exit.
       m.firmware.before_call = [&firmware = m.firmware, exits = 0](const std::string& service,
                                                                    unsigned) mutable {
         if (service == "ExitBootServices" && ++exits == 1) firmware.change_map();
       };
     },
     [](const Machine& m, const fake::BootOutcome&) {
       return check(m.firmware.calls("ExitBootServices") == 2, m, "no second exit");
     }},
    {"map that must grow", EVERYTHING_OPTIONS,
     [](Machine& m) {
       m.offer_everything();
       // More descriptors than the first guess of 32 holds with 8 to
       // spare; apart, so that the firmware never joins them.
       for (uint64_t i = 0; i < 24; ++i) {
         m.firmware.add_region(EfiBootServicesData, 0xc0000000 + i * 0x20000, 16);
       }
     },
     [](const Machine& m, const fake::BootOutcome&) {
       // Each read starts with one buffer of the first guess; twice as
       // many reads mean that every buffer grew.
       const auto& requests = m.firmware.pool_requests();
       const auto first_guesses = static_cast<unsigned>(
           std::count(requests.begin(), requests.end(), 32 * sizeof(EfiMemoryDescriptor)));
       return check(m.firmware.calls("GetMemoryMap") == 2 * first_guesses, m, "not every map grew");
     }},
    {"processor without LPAE", EVERYTHING_OPTIONS,
     [](Machine& m) {
       m.offer_everything();
       fake::processor.id_mmfr0 = ID_MMFR0_WITHOUT_LPAE;
     },
     [](const Machine& m, const fake::BootOutcome& outcome) {
       return check(outcome.status == EFI_UNSUPPORTED && m.firmware.calls("FreePool") == 1 &&
                        m.firmware.configuration_table(BOOT_MODE_RECORD_GUID) == nullptr,
                    m, "the processor was not refused");
     }},
};

// The statuses that a caller of the service tells apart; any other failure
// is one error.
std::vector<EfiStatus> statuses_for(const std::string& service) {
  if (service == "GetMemoryMap" || service == "LoadFile2.LoadFile" || service == "File.GetInfo") {
    return {EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR};
  }
  if (service == "LocateHandle") return {EFI_BUFFER_TOO_SMALL, EFI_NOT_FOUND, EFI_DEVICE_ERROR};
  if (service == "GetVariable") return {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR};
  if (service == "ExitBootServices") return {EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR};
  if (service == "AllocatePages" || service == "LocateDevicePath" || service == "HandleProtocol") {
    return {EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES};
  }
  if (service == "Rng.GetRNG") return {EFI_UNSUPPORTED, EFI_DEVICE_ERROR};
  return {EFI_DEVICE_ERROR};
}

bool is_release(const std::string& service) {
  // A firmware that refuses to free or close keeps it.
  return service == "FreePool" || service == "FreePages" || service == "File.Close" ||
         service == "CloseEvent";
}

// What a handed-over boot leaves for the kernel, whichever call failed.
void expect_sound_hand_over(const Machine& machine, const fake::BootOutcome& outcome,
                            bool check_holdings) {
  const fake::HandOver& r = outcome.registers;
  EXPECT_EQ(r.kernel_target, KERNEL_TARGET);
  ASSERT_EQ(fdt_check_header(r.tree), 0);
  EXPECT_EQ(r.tree_size, fdt_totalsize(r.tree));
  EXPECT_TRUE(machine.firmware.exited());
  EXPECT_EQ(runtime_virtual_base, 0x20000000u);
  if (check_holdings) {
    // A failed load leaves its pages unused.
    const bool files_loaded = test_trees::property_text(r.tree, "/", "compatible") ==
                              std::string("tavro,file-board") + '\0';
    EXPECT_TRUE(
        holds_only_what_the_kernel_gets(machine.firmware, r, files_loaded ? FILE_PAGES : 0));
  }
}

TEST(FailureRun, EveryFirmwareCallOfEachBootMayFail) {
  unsigned boots = 0, handed_over = 0;
  for (const BootSetup& setup : SETUPS) {
    SCOPED_TRACE(setup.name);
    std::vector<std::string> calls;
    {
      Machine machine(setup.options);
      setup.prepare(machine);
      const fake::BootOutcome outcome = machine.boot();
      EXPECT_TRUE(setup.took_path(machine, outcome));
      if (outcome.handed_over) {
        EXPECT_EQ(machine.console().find("ERROR"), std::string::npos) << machine.console();
        expect_sound_hand_over(machine, outcome, true);
      } else {
        EXPECT_EQ(machine.firmware.holdings(), "");
      }
      calls = machine.firmware.call_log();
    }
    for (unsigned k = 1; k <= calls.size(); ++k) {
      for (const EfiStatus status : statuses_for(calls[k - 1])) {
        SCOPED_TRACE("call " + std::to_string(k) + " " + calls[k - 1] + " fails with " +
                     std::to_string(status & ~EFI_ERROR_BIT));
        Machine machine(setup.options);
        setup.prepare(machine);
        machine.firmware.fail_call_number(k, status);
        const fake::BootOutcome outcome = machine.boot();
        ++boots;
        const fake::FakeFirmware& firmware = machine.firmware;
        const bool check_holdings = !is_release(calls[k - 1]);
        EXPECT_EQ(firmware.calls_after_exit(), 0u);
        if (outcome.handed_over) {
          ++handed_over;
          expect_sound_hand_over(machine, outcome, check_holdings);
          continue;
        }
        EXPECT_TRUE(efi_is_error(outcome.status));
        // A console that refuses a write loses that part of the message.
        if (calls[k - 1] != "ConOut.OutputString") {
          EXPECT_NE(machine.console().find("ERROR: "), std::string::npos) << machine.console();
        }
        EXPECT_FALSE(firmware.exited());
        if (check_holdings) {
          EXPECT_TRUE(holds_only_tables(firmware));
          EXPECT_EQ(firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), nullptr);
        }
      }
    }
  }
  EXPECT_GT(handed_over, 0u);
  EXPECT_LT(handed_over, boots);
}

}  // namespace
