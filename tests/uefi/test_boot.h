// Boots of the UEFI stub on the fake firmware, shared by the entry's tests
// and the run that fails their firmware calls: a machine to boot, and what
// the stub may still hold when the boot has stopped or handed over.
#pragma once

#include <gtest/gtest.h>
#include <libfdt.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "tests/uefi/test_trees.h"
#include "uefi/boot_mode/boot_mode.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/cmdline/video_request.h"
#include "uefi/entry.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/handover.h"
#include "uefi/testing/processor_state.h"

namespace test_boot {

// The kernel's region is bookkeeping only: nothing writes the kernel on the
// host. It comes first in map order, below the backed memory, so that the
// top-down allocations of the tree and the loaders land in backed memory.
constexpr uint64_t KERNEL_REGION = 0x01000000;
constexpr uint32_t KERNEL_TARGET = 0x01008000;
constexpr uint64_t KERNEL_REGION_PAGES = 0x2200000 / EFI_PAGE_SIZE;
constexpr uint64_t RESERVATION_PAGES = 0x2000000 / EFI_PAGE_SIZE;
constexpr uint64_t TREE_PAGES = 0x200000 / EFI_PAGE_SIZE;

inline const std::u16string DEFAULT_OPTIONS = u"console=ttyAMA0 root=/dev/vda";

inline void reset_stub_globals() {
  boot_options = BootOptions{};
  video_request = VideoRequest{};
  fake::processor = fake::ProcessorState{};
  boot_mode_record = nullptr;
  runtime_virtual_base = 0x20000000;
  flat_runtime_mapping = 0;
}

inline std::string line(const std::string& text) { return "EFI stub: " + text + "\r\n"; }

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

inline const std::u16string EVERYTHING_OPTIONS =
    u"console=ttyAMA0 dtb=board.dtb efi=disable_early_pci_dma";

inline ::testing::AssertionResult has_lines_in_order(const std::string& console,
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

inline std::set<const void*> installed_tables(const fake::FakeFirmware& firmware) {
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
inline ::testing::AssertionResult holds_only_tables(const fake::FakeFirmware& firmware) {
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

inline uint64_t pages_of(uint64_t bytes) { return (bytes + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE; }

// After the hand-over the stub holds what it leaves for the kernel: the
// tables, the command line, the two memory-map buffers, the reservation,
// the tree, the initrd and the block of "dtb=" files; and the memreserve
// entry whose install failed, which is never freed.
inline ::testing::AssertionResult holds_only_what_the_kernel_gets(
    const fake::FakeFirmware& firmware, const fake::HandOver& registers, uint64_t file_pages) {
  const void* tree = registers.tree;
  const std::set<const void*> tables = installed_tables(firmware);
  const void* map = reinterpret_cast<const void*>(
      test_trees::property_u64(tree, "/chosen", "tavro,uefi-mmap-start"));
  const uint64_t map_size = test_trees::property_u64(tree, "/chosen", "tavro,uefi-mmap-size");
  const std::string bootargs = test_trees::property_text(tree, "/chosen", "bootargs");
  unsigned command_lines = 0, map_buffers = 0;
  unsigned kept_memreserve =
      firmware.console_utf8().find(line("ERROR: Failed to install memreserve config table!")) !=
              std::string::npos
          ? 1
          : 0;
  for (const auto& [block, info] : firmware.pool_blocks()) {
    if (tables.count(block) != 0) continue;
    if (kept_memreserve != 0 && info.type == EfiLoaderData &&
        info.size == sizeof(MemreserveTable)) {
      --kept_memreserve;
      continue;
    }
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

}  // namespace test_boot
