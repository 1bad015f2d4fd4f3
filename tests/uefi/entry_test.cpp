// The UEFI boot from the firmware's call to the hand-over, on the fake
// firmware: the order of the steps, what each failure reports and frees,
// and a run that fails every firmware call of a full boot in turn.

#include "uefi/entry.h"

#include <gtest/gtest.h>
#include <libfdt.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/uefi/test_trees.h"
#include "uefi/boot_mode/boot_mode.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/cmdline/video_request.h"
#include "uefi/graphics/frame_buffer.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/handover.h"
#include "uefi/testing/processor_state.h"

namespace {

// The kernel's region is bookkeeping only: nothing writes the kernel on the
// host. It comes first in map order, below the backed memory, so that the
// top-down allocations of the tree and the loaders land in backed memory.
constexpr uint64_t KERNEL_REGION = 0x01000000;
constexpr uint32_t KERNEL_TARGET = 0x01008000;
constexpr uint64_t KERNEL_REGION_PAGES = 0x2200000 / EFI_PAGE_SIZE;
constexpr uint64_t RESERVATION_PAGES = 0x2000000 / EFI_PAGE_SIZE;
constexpr uint64_t TREE_PAGES = 0x200000 / EFI_PAGE_SIZE;

constexpr uint32_t HYP_MODE = 0x600001da;
constexpr uint32_t HSCTLR_MMU_ON = 0x30c5183d;

const std::u16string DEFAULT_OPTIONS = u"console=ttyAMA0 root=/dev/vda";

void reset_stub_globals() {
  boot_options = BootOptions{};
  video_request = VideoRequest{};
  fake::processor = fake::ProcessorState{};
  boot_mode_record = nullptr;
  runtime_virtual_base = 0x20000000;
  flat_runtime_mapping = 0;
}

std::string line(const std::string& text) { return "EFI stub: " + text + "\r\n"; }

// A firmware with memory for one boot: the kernel's region, 8 MiB of backed
// memory and one runtime region.
class Machine {
 public:
  explicit Machine(const std::u16string& options = DEFAULT_OPTIONS,
                   uint64_t kernel_region = KERNEL_REGION) {
    reset_stub_globals();
    firmware.add_region(EfiConventionalMemory, kernel_region, KERNEL_REGION_PAGES);
    firmware.add_region(EfiRuntimeServicesData, 0x00800000, 16, EFI_MEMORY_RUNTIME);
    firmware.add_backed_region(2048);
    firmware.set_load_options(options);
  }
  ~Machine() { reset_stub_globals(); }

  fake::BootOutcome boot() { return fake::run_boot(firmware.image_handle(), firmware.table()); }
  std::string console() const { return firmware.console_utf8(); }

  void add_graphics() {
    EfiGraphicsOutputModeInformation mode{};
    mode.HorizontalResolution = 1024;
    mode.VerticalResolution = 768;
    mode.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    mode.PixelsPerScanLine = 1024;
    firmware.add_graphics_output({mode}, 0, true);
  }
  void add_firmware_tree(void* tree) { firmware.add_configuration_table(EFI_DTB_TABLE_GUID, tree); }
  void add_tree_file(const char16_t* name) {
    void* tree = test_trees::board_tree(firmware);
    fdt_setprop_string(tree, 0, "compatible", "tavro,file-board");
    firmware.add_file(name, fake::File{test_trees::bytes_of(tree), {}, 0});
  }
  void secure_boot_on() {
    firmware.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_NON_VOLATILE, {1});
  }

  // Everything the boot's periphery can use.
  void offer_everything() {
    add_graphics();
    firmware.add_rng();
    // A TCG 1.2 log of two events of 4 bytes each.
    auto* log = static_cast<uint8_t*>(firmware.firmware_memory(72));
    for (int i = 0; i < 2; ++i) log[36 * i + 28] = 4;
    const uint64_t location = reinterpret_cast<uintptr_t>(log);
    firmware.add_tcg2({{EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2,
                        fake::EventLog{EFI_SUCCESS, location, location + 36}}});
    firmware.add_pci_device(1, 0x0200);
    firmware.add_pci_device(0, 0x0604, 0x0007);
    add_tree_file(u"board.dtb");
    firmware.add_initrd(std::vector<uint8_t>(5000, 0x5a));
    auto* properties = static_cast<EfiPropertiesTable*>(firmware.firmware_memory(16));
    *properties = EfiPropertiesTable{0x10000, 16, 0};
    firmware.add_configuration_table(EFI_PROPERTIES_TABLE_GUID, properties);
    auto* rt_properties = static_cast<EfiRtPropertiesTable*>(firmware.firmware_memory(8));
    *rt_properties = EfiRtPropertiesTable{1, 8, EFI_RT_SUPPORTED_ALL};
    firmware.add_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID, rt_properties);
    add_firmware_tree(test_trees::board_tree(firmware));
  }

  fake::FakeFirmware firmware;
};

const std::u16string EVERYTHING_OPTIONS =
    u"console=ttyAMA0 dtb=board.dtb efi=disable_early_pci_dma";

::testing::AssertionResult has_lines_in_order(const std::string& console,
                                              const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = console.find(line(text), at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "no \"" << text << "\" in order in:\n" << console;
    }
    at = found + 1;
  }
  return ::testing::AssertionSuccess();
}

std::set<const void*> installed_tables(const fake::FakeFirmware& firmware) {
  std::set<const void*> tables;
  const EfiSystemTable* table = const_cast<fake::FakeFirmware&>(firmware).table();
  for (EfiUintn i = 0; i < table->NumberOfTableEntries; ++i) {
    tables.insert(table->ConfigurationTable[i].VendorTable);
  }
  return tables;
}

// After a failed boot the stub holds only the tables that stay installed,
// and, once it tried to leave boot services, the memory map it read last:
// a failed exit keeps that buffer.
::testing::AssertionResult holds_only_tables(const fake::FakeFirmware& firmware) {
  const std::set<const void*> tables = installed_tables(firmware);
  unsigned exit_maps = firmware.calls("ExitBootServices") != 0 ? 1 : 0;
  for (const auto& [block, info] : firmware.pool_blocks()) {
    if (tables.count(block) != 0) continue;
    // Map buffers start at room for 32 descriptors, more than a command line.
    if (exit_maps != 0 && info.type == EfiLoaderData &&
        info.size >= 32 * sizeof(EfiMemoryDescriptor)) {
      --exit_maps;
      continue;
    }
    return ::testing::AssertionFailure() << "still held:\n" << firmware.holdings();
  }
  if (!firmware.allocated_pages().empty() || firmware.open_files() != 0 ||
      firmware.live_events() != 0) {
    return ::testing::AssertionFailure() << "still held:\n" << firmware.holdings();
  }
  if (firmware.bad_frees() != 0) {
    return ::testing::AssertionFailure() << firmware.bad_frees() << " bad frees";
  }
  return ::testing::AssertionSuccess();
}

uint64_t pages_of(uint64_t bytes) { return (bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE; }

// After the hand-over the stub holds what it leaves for the kernel: the
// tables, the command line, the two memory-map buffers, the reservation,
// the tree, the initrd and the block of "dtb=" files.
::testing::AssertionResult holds_only_what_the_kernel_gets(const fake::FakeFirmware& firmware,
                                                           const fake::HandOver& registers,
                                                           uint64_t file_pages) {
  const void* tree = registers.tree;
  const std::set<const void*> tables = installed_tables(firmware);
  const void* map = reinterpret_cast<const void*>(
      test_trees::property_u64(tree, "/chosen", "tavro,uefi-mmap-start"));
  const uint64_t map_size = test_trees::property_u64(tree, "/chosen", "tavro,uefi-mmap-size");
  const std::string bootargs = test_trees::property_text(tree, "/chosen", "bootargs");
  unsigned command_lines = 0, map_buffers = 0;
  for (const auto& [block, info] : firmware.pool_blocks()) {
    if (tables.count(block) != 0) continue;
    const char* text = static_cast<const char*>(block);
    if (command_lines == 0 && info.size == strnlen(text, info.size) + 1 &&
        (bootargs == "<absent>" ? info.size == 1 : bootargs == std::string(text, info.size))) {
      ++command_lines;
      continue;
    }
    if (info.type == EfiLoaderData && info.size >= map_size && map_buffers < 2) {
      ++map_buffers;
      continue;
    }
    return ::testing::AssertionFailure()
           << "unexpected pool block " << block << " of " << info.size << " bytes:\n"
           << firmware.holdings();
  }
  if (firmware.pool_blocks().count(const_cast<void*>(map)) == 0) {
    return ::testing::AssertionFailure() << "the handed-over map is no pool block";
  }

  std::set<uint64_t> pages = firmware.allocated_pages();
  auto take = [&](uint64_t start, uint64_t count, const char* what) {
    for (uint64_t i = 0; i < count; ++i) {
      if (pages.erase(start + i * EFI_PAGE_SIZE) == 0) {
        ADD_FAILURE() << what << " page " << i << " of " << count << " not held";
        return;
      }
    }
  };
  take(registers.kernel_target - 0x5000, RESERVATION_PAGES, "reservation");
  take(reinterpret_cast<uintptr_t>(tree), TREE_PAGES, "tree");
  const uint64_t initrd_start = test_trees::property_u64(tree, "/chosen", "tavro,initrd-start");
  if (initrd_start != ~uint64_t{0}) {
    const uint64_t end = test_trees::property_u64(tree, "/chosen", "tavro,initrd-end");
    take(initrd_start, pages_of(end - initrd_start), "initrd");
  }
  if (pages.size() != file_pages) {
    return ::testing::AssertionFailure()
           << pages.size() << " pages beyond the kernel's, " << file_pages << " expected for files";
  }
  if (firmware.open_files() != 0 || firmware.live_events() != 0 || firmware.bad_frees() != 0) {
    return ::testing::AssertionFailure()
           << firmware.holdings() << firmware.bad_frees() << " bad frees";
  }
  return ::testing::AssertionSuccess();
}

TEST(EntryTest, FullBootHandsOverTreeMapAndTables) {
  Machine machine;
  fake::FakeFirmware& firmware = machine.firmware;
  // The firmware leaves the stub in HYP mode with its MMU on after the exit.
  firmware.before_call = [&](const std::string& service, unsigned) {
    if (service == "ExitBootServices") {
      fake::processor.cpsr = HYP_MODE;
      fake::processor.hsctlr = HSCTLR_MMU_ON;
    }
  };
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_TRUE(outcome.handed_over) << machine.console();

  const fake::HandOver& r = outcome.registers;
  EXPECT_EQ(r.kernel_target, KERNEL_TARGET);
  ASSERT_EQ(fdt_check_header(r.tree), 0);
  EXPECT_EQ(r.tree_size, fdt_totalsize(r.tree));
  EXPECT_LT(r.tree_size, 0x200000u);
  EXPECT_EQ(test_trees::property_text(r.tree, "/chosen", "bootargs"),
            std::string("console=ttyAMA0 root=/dev/vda") + '\0');
  EXPECT_EQ(test_trees::property_u64(r.tree, "/chosen", "tavro,uefi-system-table"),
            reinterpret_cast<uintptr_t>(firmware.table()));
  EXPECT_EQ(test_trees::property_u64(r.tree, "/chosen", "tavro,uefi-mmap-desc-size"),
            firmware.descriptor_size());
  EXPECT_EQ(test_trees::property_u64(r.tree, "/chosen", "tavro,uefi-mmap-desc-ver"),
            EFI_MEMORY_DESCRIPTOR_VERSION);
  const uint64_t map_size = test_trees::property_u64(r.tree, "/chosen", "tavro,uefi-mmap-size");
  EXPECT_EQ(map_size, firmware.memory_map().size() * firmware.descriptor_size());
  EXPECT_EQ(test_trees::property_text(r.tree, "/chosen", "tavro,initrd-start"), "<absent>");

  const auto* record =
      static_cast<const BootModeRecord*>(firmware.configuration_table(BOOT_MODE_RECORD_GUID));
  ASSERT_NE(record, nullptr);
  const fake::ProcessorState entry_state;
  EXPECT_EQ(record->entry_cpsr, entry_state.cpsr);
  EXPECT_EQ(record->entry_control, entry_state.sctlr);
  EXPECT_EQ(record->exit_cpsr, HYP_MODE);
  EXPECT_EQ(record->exit_control, HSCTLR_MMU_ON);

  void* memreserve = firmware.configuration_table(MEMRESERVE_CONFIG_TABLE_GUID);
  ASSERT_NE(memreserve, nullptr);
  EXPECT_EQ(firmware.pool_blocks().at(memreserve).size, 16u);
  EXPECT_EQ(firmware.pool_blocks().at(memreserve).type, EfiLoaderData);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(memreserve),
                                 static_cast<uint8_t*>(memreserve) + 16),
            std::vector<uint8_t>(16, 0));

  EXPECT_TRUE(firmware.exited());
  EXPECT_EQ(firmware.calls_after_exit(), 0u);
  EXPECT_EQ(runtime_virtual_base, 0x20000000u);
  EXPECT_TRUE(holds_only_what_the_kernel_gets(firmware, r, 0));
  EXPECT_TRUE(
      has_lines_in_order(machine.console(), {"Entering in SVC mode with MMU enabled",
                                             "Booting Tavro Kernel...", "Generating empty DTB"}));
  EXPECT_EQ(machine.console().find("ERROR"), std::string::npos) << machine.console();
}

TEST(EntryTest, SignatureMismatchReturnsAtOnceAndSilently) {
  Machine machine;
  machine.firmware.table()->Hdr.Signature ^= 1;
  const fake::BootOutcome outcome = machine.boot();
  EXPECT_FALSE(outcome.handed_over);
  EXPECT_EQ(outcome.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(machine.console(), "");
  EXPECT_EQ(machine.firmware.call_count(), 0u);
  EXPECT_EQ(machine.firmware.configuration_table_count(), 0u);
  EXPECT_EQ(system_table, machine.firmware.table());
}

TEST(EntryTest, ProcessorWithoutLongDescriptorsIsRefused) {
  Machine machine;
  fake::processor.id_mmfr0 = 0x10201104;
  const fake::BootOutcome outcome = machine.boot();
  EXPECT_EQ(outcome.status, EFI_UNSUPPORTED);
  EXPECT_EQ(machine.console(), line("Entering in SVC mode with MMU enabled") +
                                   line("ERROR: This LPAE kernel is not supported by your CPU"));
  EXPECT_EQ(machine.firmware.holdings(), "");
  EXPECT_EQ(machine.firmware.configuration_table_count(), 0u);
}

TEST(EntryTest, FailuresStopTheBootAndFreeWhatTheEntryOwns) {
  struct Case {
    const char* what;
    const char* service;
    unsigned nth;
    EfiStatus injected;
    EfiStatus returned;
    const char* message;
  };
  const Case cases[] = {
      {"loaded image", "HandleProtocol", 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
       "ERROR: Failed to get loaded image protocol"},
      {"command line", "AllocatePool", 2, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES,
       "ERROR: getting command line via LOADED_IMAGE_PROTOCOL"},
      {"options", "AllocatePool", 3, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
       "ERROR: Failed to parse options"},
      {"kernel placement", "AllocatePages", 1, EFI_NOT_FOUND, EFI_NOT_FOUND,
       "ERROR: Failed to relocate kernel"},
      {"exit", "ExitBootServices", 0, EFI_DEVICE_ERROR, EFI_LOAD_ERROR,
       "ERROR: Failed to update FDT and exit boot services"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    machine.add_graphics();
    machine.firmware.fail(c.service, c.injected, c.nth);
    const fake::BootOutcome outcome = machine.boot();
    ASSERT_FALSE(outcome.handed_over);
    EXPECT_EQ(outcome.status, c.returned);
    EXPECT_TRUE(has_lines_in_order(machine.console(), {c.message}));
    EXPECT_TRUE(holds_only_tables(machine.firmware));
    // The record stays, its exit words as the pool left them.
    const auto* record = static_cast<const BootModeRecord*>(
        machine.firmware.configuration_table(BOOT_MODE_RECORD_GUID));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->exit_cpsr, 0xa5a5a5a5u);
    EXPECT_EQ(record->exit_control, 0xa5a5a5a5u);
    EXPECT_EQ(machine.firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), nullptr);
    EXPECT_FALSE(machine.firmware.exited());
  }
}

TEST(EntryTest, CommandLineEdgeCases) {
  {
    // No load options: an empty command line and no "bootargs".
    Machine machine(u"");
    const fake::BootOutcome outcome = machine.boot();
    ASSERT_TRUE(outcome.handed_over) << machine.console();
    EXPECT_EQ(test_trees::property_text(outcome.registers.tree, "/chosen", "bootargs"), "<absent>");
    EXPECT_TRUE(holds_only_what_the_kernel_gets(machine.firmware, outcome.registers, 0));
  }
  {
    // "quiet" hides the information lines once the options are read, not
    // the mode line before them, and never an error.
    Machine machine(u"quiet");
    machine.firmware.fail("ExitBootServices", EFI_DEVICE_ERROR);
    const fake::BootOutcome outcome = machine.boot();
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    const std::string console = machine.console();
    EXPECT_EQ(console.find(line("Entering in SVC mode with MMU enabled")), 0u) << console;
    EXPECT_EQ(console.find("Booting Tavro Kernel"), std::string::npos) << console;
    EXPECT_EQ(console.find("DTB"), std::string::npos) << console;
    EXPECT_TRUE(
        has_lines_in_order(console, {"ERROR: Failed to update FDT and exit boot services"}));
  }
}

TEST(EntryTest, NoGraphicsOutputHandleMeansNoRecord) {
  Machine machine;
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_TRUE(outcome.handed_over) << machine.console();
  EXPECT_GE(machine.firmware.calls("LocateHandle"), 1u);
  EXPECT_EQ(machine.firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), nullptr);
  EXPECT_EQ(machine.console().find("raphic"), std::string::npos);
}

TEST(EntryTest, DeviceTreeSource) {
  enum class Firmware { none, valid, bad_magic, looping };
  enum class Security { off, on, unknown };
  struct Case {
    const char* what;
    Security security;
    std::u16string options;
    Firmware tree;
    std::vector<std::string> lines;
    std::string compatible;  // of the new tree's root, or "<absent>"
  };
  const std::string ignoring = "ERROR: Ignoring DTB from command line.";
  const std::string from_table = "Using DTB from configuration table";
  const std::string empty = "Generating empty DTB";
  const std::string invalid = "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...";
  const std::string board = std::string("tavro,test-board") + '\0';
  const Case cases[] = {
      {"Secure Boot on, dtb= inside a word",
       Security::on,
       u"root=/dev/vda xdtb=board.dtb",
       Firmware::valid,
       {"UEFI Secure Boot is enabled.", ignoring, from_table},
       board},
      {"Secure Boot unknown",
       Security::unknown,
       u"dtb=board.dtb",
       Firmware::valid,
       {"ERROR: Could not determine UEFI Secure Boot status.", ignoring, from_table},
       board},
      {"Secure Boot on, no dtb=",
       Security::on,
       u"root=/dev/vda",
       Firmware::none,
       {"UEFI Secure Boot is enabled.", empty},
       "<absent>"},
      {"Secure Boot off, no dtb=",
       Security::off,
       u"root=/dev/vda",
       Firmware::valid,
       {from_table},
       board},
      {"bad firmware header",
       Security::off,
       u"root=/dev/vda",
       Firmware::bad_magic,
       {invalid, empty},
       "<absent>"},
      {"firmware tree whose tags loop",
       Security::off,
       u"root=/dev/vda",
       Firmware::looping,
       {invalid, empty},
       "<absent>"},
      {"no firmware tree", Security::off, u"", Firmware::none, {empty}, "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine(c.options);
    fake::FakeFirmware& firmware = machine.firmware;
    machine.add_tree_file(u"board.dtb");
    if (c.security == Security::on) machine.secure_boot_on();
    if (c.security == Security::unknown) {
      firmware.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_NON_VOLATILE, {1, 0});
    }
    void* tree = nullptr;
    if (c.tree == Firmware::valid) tree = test_trees::board_tree(firmware);
    if (c.tree == Firmware::bad_magic) tree = test_trees::bad_magic_tree(firmware);
    if (c.tree == Firmware::looping) tree = test_trees::looping_tree(firmware);
    if (tree != nullptr) machine.add_firmware_tree(tree);
    const std::vector<uint8_t> before =
        tree != nullptr ? test_trees::bytes_of(tree) : std::vector<uint8_t>{};

    const fake::BootOutcome outcome = machine.boot();
    ASSERT_TRUE(outcome.handed_over) << machine.console();
    EXPECT_TRUE(has_lines_in_order(machine.console(), c.lines));
    const bool ignored = machine.console().find(ignoring) != std::string::npos;
    EXPECT_EQ(ignored,
              c.security != Security::off && c.options.find(u"dtb=") != std::u16string::npos);
    EXPECT_EQ(firmware.calls("File.Open"), 0u);
    EXPECT_EQ(test_trees::property_text(outcome.registers.tree, "/", "compatible"), c.compatible);
    if (c.tree == Firmware::none || c.tree == Firmware::bad_magic || c.tree == Firmware::looping) {
      EXPECT_EQ(test_trees::property_u64(outcome.registers.tree, "/", "#address-cells"), 2u);
    }
    // The firmware's tree is read, never written or freed.
    if (tree != nullptr) {
      EXPECT_EQ(test_trees::bytes_of(tree), before);
    }
    EXPECT_EQ(firmware.bad_frees(), 0u);
  }
}

TEST(EntryTest, DtbFileIsTakenWhileSecureBootIsOff) {
  Machine machine(u"root=/dev/vda dtb=board.dtb");
  machine.add_tree_file(u"board.dtb");
  machine.add_firmware_tree(test_trees::board_tree(machine.firmware));
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_TRUE(outcome.handed_over) << machine.console();
  EXPECT_TRUE(has_lines_in_order(machine.console(), {"Using DTB from command line"}));
  EXPECT_EQ(test_trees::property_text(outcome.registers.tree, "/", "compatible"),
            std::string("tavro,file-board") + '\0');
  EXPECT_EQ(test_trees::property_text(outcome.registers.tree, "/chosen", "bootargs"),
            std::string("root=/dev/vda dtb=board.dtb") + '\0');
}

TEST(EntryTest, DtbFileThatCannotBeOpenedStopsTheBoot) {
  Machine machine(u"dtb=missing.dtb");
  machine.add_graphics();
  machine.add_tree_file(u"board.dtb");
  auto* log = static_cast<uint8_t*>(machine.firmware.firmware_memory(36));
  const uint64_t location = reinterpret_cast<uintptr_t>(log);
  machine.firmware.add_tcg2(
      {{EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, fake::EventLog{EFI_SUCCESS, location, location}}});
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_FALSE(outcome.handed_over);
  EXPECT_EQ(outcome.status, EFI_NOT_FOUND);
  EXPECT_TRUE(has_lines_in_order(machine.console(), {"ERROR: Failed to load device tree!"}));
  EXPECT_TRUE(holds_only_tables(machine.firmware));
  EXPECT_NE(machine.firmware.configuration_table(BOOT_MODE_RECORD_GUID), nullptr);
  EXPECT_NE(machine.firmware.configuration_table(TPM_EVENT_LOG_TABLE_GUID), nullptr);
  EXPECT_EQ(machine.firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), nullptr);
}

TEST(EntryTest, InitrdCeilingFollowsTheKernel) {
  struct Case {
    uint64_t kernel_region;
    uint32_t kernel_target;
    uint64_t maximum;  // asked of AllocatePages for the initrd
  };
  const Case cases[] = {
      {0x80600000, 0x80608000, 0xa03fffff},
      // Near the top the ceiling saturates instead of wrapping below the kernel.
      {0xe0600000, 0xe0608000, 0xffffffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel_target);
    Machine machine(DEFAULT_OPTIONS, c.kernel_region);
    // Larger than the kernel region's 2 MiB of margins, so it lands in
    // backed memory.
    machine.firmware.add_initrd(std::vector<uint8_t>(3 << 20, 0x5a));
    const fake::BootOutcome outcome = machine.boot();
    ASSERT_TRUE(outcome.handed_over) << machine.console();
    EXPECT_EQ(outcome.registers.kernel_target, c.kernel_target);
    const auto& requests = machine.firmware.page_requests();
    const auto initrd = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
      return r.type == AllocateMaxAddress && r.pages == (3u << 20) / EFI_PAGE_SIZE;
    });
    ASSERT_NE(initrd, requests.end());
    EXPECT_EQ(initrd->address, c.maximum);
    const uint64_t start =
        test_trees::property_u64(outcome.registers.tree, "/chosen", "tavro,initrd-start");
    EXPECT_EQ(test_trees::property_u64(outcome.registers.tree, "/chosen", "tavro,initrd-end"),
              start + (3u << 20));
  }
  // "noinitrd" skips the step silently.
  Machine machine(u"noinitrd");
  machine.firmware.add_initrd(std::vector<uint8_t>(5000, 0x5a));
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_TRUE(outcome.handed_over) << machine.console();
  EXPECT_EQ(machine.firmware.calls("LocateDevicePath"), 0u);
  EXPECT_EQ(machine.console().find("initrd"), std::string::npos);
}

TEST(EntryTest, PropertiesTablesSetTheRuntimeMapFlags) {
  struct Case {
    const char* what;
    bool properties;
    uint64_t attribute;
    bool rt_properties;
    uint32_t supported;
    std::u16string options;
    uint8_t flat, novamap;
  };
  const Case cases[] = {
      {"no tables", false, 0, false, 0, u"", 0, 0},
      {"flat runtime map", true, 1, false, 0, u"", 1, 0},
      {"other attribute bits", true, 0xfffffffffffffffe, false, 0, u"", 0, 0},
      {"SetVirtualAddressMap supported", false, 0, true, EFI_RT_SUPPORTED_ALL, u"", 0, 0},
      {"SetVirtualAddressMap not supported", false, 0, true, 0x3f7f, u"", 0, 1},
      {"only bits above the mask", false, 0, true, 0xffffc07f, u"", 0, 1},
      {"novamap from the options stays", false, 0, true, EFI_RT_SUPPORTED_ALL, u"efi=novamap", 0,
       1},
      {"novamap from the options, no table", false, 0, false, 0, u"efi=novamap", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine(c.options);
    if (c.properties) {
      auto* table = static_cast<EfiPropertiesTable*>(machine.firmware.firmware_memory(16));
      *table = EfiPropertiesTable{0x10000, 16, c.attribute};
      machine.firmware.add_configuration_table(EFI_PROPERTIES_TABLE_GUID, table);
    }
    if (c.rt_properties) {
      auto* table = static_cast<EfiRtPropertiesTable*>(machine.firmware.firmware_memory(8));
      *table = EfiRtPropertiesTable{1, 8, c.supported};
      machine.firmware.add_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID, table);
    }
    const fake::BootOutcome outcome = machine.boot();
    ASSERT_TRUE(outcome.handed_over) << machine.console();
    EXPECT_EQ(flat_runtime_mapping, c.flat);
    EXPECT_EQ(boot_options.novamap, c.novamap);
    EXPECT_EQ(runtime_virtual_base, 0x20000000u);
  }
}

TEST(EntryTest, MemreserveTableFailuresDoNotStopTheBoot) {
  // Where the table's allocation and install fall in a clean boot.
  unsigned allocation = 0, install = 0;
  {
    Machine machine;
    ASSERT_TRUE(machine.boot().handed_over) << machine.console();
    void* table = machine.firmware.configuration_table(MEMRESERVE_CONFIG_TABLE_GUID);
    ASSERT_NE(table, nullptr);
    allocation = machine.firmware.pool_blocks().at(table).call_number;
    const auto& log = machine.firmware.call_log();
    for (unsigned n = allocation + 1; n <= log.size() && install == 0; ++n) {
      if (log[n - 1] == "InstallConfigurationTable") install = n;
    }
    ASSERT_NE(install, 0u);
  }
  struct Case {
    unsigned call;
    const char* message;
    bool held;
  };
  const Case cases[] = {
      {allocation, "ERROR: Failed to allocate memreserve entry!", false},
      {install, "ERROR: Failed to install memreserve config table!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Machine machine;
    machine.firmware.fail_call_number(c.call, EFI_OUT_OF_RESOURCES);
    const fake::BootOutcome outcome = machine.boot();
    ASSERT_TRUE(outcome.handed_over) << machine.console();
    EXPECT_TRUE(has_lines_in_order(machine.console(), {c.message}));
    EXPECT_EQ(machine.firmware.configuration_table(MEMRESERVE_CONFIG_TABLE_GUID), nullptr);
    // A failed install keeps its 16 bytes allocated.
    const auto& blocks = machine.firmware.pool_blocks();
    const bool held = std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) {
      return b.second.call_number == allocation;
    });
    EXPECT_EQ(held, c.held);
  }
}

TEST(EntryTest, ExitFailureFreesTheLoadedTreeOnly) {
  struct Case {
    const char* what;
    std::u16string options;
  };
  const Case cases[] = {
      {"firmware tree", u"root=/dev/vda"},
      {"dtb= tree and initrd", u"root=/dev/vda dtb=board.dtb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine(c.options);
    machine.add_tree_file(u"board.dtb");
    machine.firmware.add_initrd(std::vector<uint8_t>(5000, 0x5a));
    void* tree = test_trees::board_tree(machine.firmware);
    machine.add_firmware_tree(tree);
    const std::vector<uint8_t> before = test_trees::bytes_of(tree);
    machine.firmware.fail("ExitBootServices", EFI_DEVICE_ERROR);
    const fake::BootOutcome outcome = machine.boot();
    ASSERT_FALSE(outcome.handed_over);
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    EXPECT_TRUE(has_lines_in_order(machine.console(),
                                   {"ERROR: Failed to update FDT and exit boot services"}));
    EXPECT_TRUE(holds_only_tables(machine.firmware));
    EXPECT_EQ(test_trees::bytes_of(tree), before);
  }
}

// A disk that comes shorter than its provider announced keeps every page
// taken for it until a failure of the boot gives them back.
TEST(EntryTest, ExitFailureFreesAllPagesOfAShortInitrd) {
  Machine machine(DEFAULT_OPTIONS);
  unsigned calls = 0;
  machine.firmware.initrd_provider = [&](EfiUintn* size, void* buffer) -> EfiStatus {
    if (++calls == 1) {
      *size = 3 * EFI_PAGE_SIZE;
      return EFI_BUFFER_TOO_SMALL;
    }
    memset(buffer, 0x5a, 100);
    *size = 100;
    return EFI_SUCCESS;
  };
  machine.firmware.add_initrd({});
  machine.firmware.fail("ExitBootServices", EFI_DEVICE_ERROR);
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_FALSE(outcome.handed_over);
  EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
  EXPECT_EQ(calls, 2u);
  EXPECT_TRUE(holds_only_tables(machine.firmware)) << machine.firmware.holdings();
  EXPECT_EQ(machine.firmware.bad_frees(), 0u);
}

// What the stub gave back, in order: pages by address and count, pool
// blocks by size, and withdrawn tables.
struct Release {
  std::string what;
  uint64_t address_or_size;
  uint64_t pages;
  bool operator==(const Release&) const = default;
};
std::vector<Release> releases;
decltype(EfiBootServices::FreePages) fake_free_pages = nullptr;
decltype(EfiBootServices::FreePool) fake_free_pool = nullptr;
decltype(EfiBootServices::InstallConfigurationTable) fake_install_table = nullptr;
const fake::FakeFirmware* recorded_firmware = nullptr;

EfiStatus recorded_free_pages(EfiPhysicalAddress address, EfiUintn pages) {
  releases.push_back({"FreePages", address, pages});
  return fake_free_pages(address, pages);
}
EfiStatus recorded_free_pool(void* block) {
  const auto& pool = recorded_firmware->pool_blocks();
  releases.push_back({"FreePool", pool.count(block) != 0 ? pool.at(block).size : 0, 0});
  return fake_free_pool(block);
}
EfiStatus recorded_install_table(const EfiGuid* guid, void* table) {
  if (table == nullptr) releases.push_back({"uninstall", 0, 0});
  return fake_install_table(guid, table);
}

TEST(EntryTest, ExitFailureReleasesInTheOrderOfTheBoot) {
  const std::u16string options = u"root=/dev/vda dtb=board.dtb";
  Machine machine(options);
  fake::FakeFirmware& firmware = machine.firmware;
  machine.add_graphics();
  machine.add_tree_file(u"board.dtb");
  firmware.add_initrd(std::vector<uint8_t>(5000, 0x5a));
  firmware.fail("ExitBootServices", EFI_DEVICE_ERROR);
  releases.clear();
  recorded_firmware = &firmware;
  EfiBootServices* services = firmware.table()->BootServices;
  fake_free_pages = services->FreePages;
  fake_free_pool = services->FreePool;
  fake_install_table = services->InstallConfigurationTable;
  services->FreePages = recorded_free_pages;
  services->FreePool = recorded_free_pool;
  services->InstallConfigurationTable = recorded_install_table;
  size_t exit_at = 0;
  firmware.before_call = [&](const std::string& service, unsigned) {
    if (service == "ExitBootServices") exit_at = releases.size();
  };
  const fake::BootOutcome outcome = machine.boot();
  firmware.before_call = nullptr;
  services->FreePages = fake_free_pages;
  services->FreePool = fake_free_pool;
  services->InstallConfigurationTable = fake_install_table;
  ASSERT_EQ(outcome.status, EFI_LOAD_ERROR);

  const std::vector<Release> after_exit(releases.begin() + static_cast<long>(exit_at),
                                        releases.end());
  ASSERT_EQ(after_exit.size(), 8u) << machine.console();
  // The new tree and the first map, released by the exit itself.
  EXPECT_EQ(after_exit[0].what, "FreePages");
  EXPECT_EQ(after_exit[0].pages, TREE_PAGES);
  EXPECT_EQ(after_exit[1].what, "FreePool");
  EXPECT_GE(after_exit[1].address_or_size, 32 * sizeof(EfiMemoryDescriptor));
  // Then the entry: initrd, the "dtb=" tree, the reservation, the
  // frame-buffer record and the command line.
  EXPECT_EQ(after_exit[2].what, "FreePages");
  EXPECT_EQ(after_exit[2].pages, 2u);
  EXPECT_EQ(after_exit[3].what, "FreePages");
  EXPECT_EQ(after_exit[3].pages, 1u);
  EXPECT_EQ(after_exit[4], (Release{"FreePages", KERNEL_TARGET - 0x5000, RESERVATION_PAGES}));
  EXPECT_EQ(after_exit[5], (Release{"uninstall", 0, 0}));
  EXPECT_EQ(after_exit[6], (Release{"FreePool", sizeof(FrameBufferRecord), 0}));
  EXPECT_EQ(after_exit[7], (Release{"FreePool", options.size() + 1, 0}));
  EXPECT_TRUE(holds_only_tables(firmware));
}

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
  // A firmware that refuses to free, close or withdraw a table keeps it.
  return service == "FreePool" || service == "FreePages" || service == "File.Close" ||
         service == "CloseEvent" || service == "InstallConfigurationTable";
}

TEST(EntryTest, EveryFirmwareCallOfAFullBootMayFail) {
  std::vector<std::string> calls;
  // The board tree file fits one page.
  constexpr uint64_t FILE_PAGES = 1;
  {
    Machine machine(EVERYTHING_OPTIONS);
    machine.offer_everything();
    const fake::BootOutcome outcome = machine.boot();
    ASSERT_TRUE(outcome.handed_over) << machine.console();
    EXPECT_EQ(machine.console().find("ERROR"), std::string::npos) << machine.console();
    for (const EfiGuid& guid : {FRAME_BUFFER_RECORD_GUID, TPM_EVENT_LOG_TABLE_GUID,
                                RNG_SEED_TABLE_GUID, MEMRESERVE_CONFIG_TABLE_GUID}) {
      EXPECT_NE(machine.firmware.configuration_table(guid), nullptr);
    }
    EXPECT_EQ(test_trees::property_text(outcome.registers.tree, "/", "compatible"),
              std::string("tavro,file-board") + '\0');
    EXPECT_TRUE(holds_only_what_the_kernel_gets(machine.firmware, outcome.registers, FILE_PAGES));
    calls = machine.firmware.call_log();
  }
  unsigned boots = 0, handed_over = 0;
  for (unsigned k = 1; k <= calls.size(); ++k) {
    for (const EfiStatus status : statuses_for(calls[k - 1])) {
      SCOPED_TRACE("call " + std::to_string(k) + " " + calls[k - 1] + " fails with " +
                   std::to_string(status & ~EFI_ERROR_BIT));
      Machine machine(EVERYTHING_OPTIONS);
      machine.offer_everything();
      machine.firmware.fail_call_number(k, status);
      const fake::BootOutcome outcome = machine.boot();
      ++boots;
      const fake::FakeFirmware& firmware = machine.firmware;
      EXPECT_EQ(firmware.calls_after_exit(), 0u);
      if (outcome.handed_over) {
        ++handed_over;
        const fake::HandOver& r = outcome.registers;
        EXPECT_EQ(r.kernel_target, KERNEL_TARGET);
        ASSERT_EQ(fdt_check_header(r.tree), 0);
        EXPECT_EQ(r.tree_size, fdt_totalsize(r.tree));
        EXPECT_TRUE(firmware.exited());
        if (!is_release(calls[k - 1])) {
          // A failed load leaves its pages unused.
          const bool files_loaded = test_trees::property_text(r.tree, "/", "compatible") ==
                                    std::string("tavro,file-board") + '\0';
          EXPECT_TRUE(holds_only_what_the_kernel_gets(firmware, r, files_loaded ? FILE_PAGES : 0));
        }
        continue;
      }
      EXPECT_TRUE(efi_is_error(outcome.status));
      EXPECT_NE(machine.console().find("ERROR: "), std::string::npos) << machine.console();
      EXPECT_FALSE(firmware.exited());
      if (!is_release(calls[k - 1])) {
        EXPECT_TRUE(holds_only_tables(firmware));
        EXPECT_EQ(firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), nullptr);
      }
    }
  }
  EXPECT_GT(handed_over, 0u);
  EXPECT_LT(handed_over, boots);
}

}  // namespace
