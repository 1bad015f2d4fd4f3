// The UEFI boot from the firmware's call to the hand-over, on the fake
// firmware: the order of the steps and what each failure reports and frees.

#include "uefi/entry.h"

#include <gtest/gtest.h>
#include <libfdt.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/startup/malformed_trees.h"
#include "tests/startup/sound_trees.h"
#include "tests/uefi/graphics_modes.h"
#include "tests/uefi/test_boot.h"
#include "tests/uefi/test_trees.h"
#include "uefi/boot_mode/boot_mode.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/cmdline/video_request.h"
#include "uefi/graphics/frame_buffer.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/testing/handover.h"
#include "uefi/testing/processor_state.h"

namespace {

using namespace test_boot;

// Neither value matches the default state in which the stub is entered, so the exit words of the
// record cannot be mistaken for the entry words.
constexpr uint32_t HYP_MODE = 0x600001da;
constexpr uint32_t HSCTLR_MMU_ON = 0x30c5183d;

TEST(EntryTest, FullBootHandsOverTreeMapAndTables) {
  Machine machine;
  fake::FakeFirmware& firmware = machine.firmware;
  // The firmware leaves the stub in HYP mode with its MMU on after the exit.
  firmware.before_call = [&](const std::string& service, unsigned) {
    // The hook runs as the exit is called, long after the entry mode was recorded. Only code that
    // reads the processor again after the exit can see these values.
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
  // The property holds the terminating NUL as well, so the expected string has to carry one.
  EXPECT_EQ(test_trees::property_text(r.tree, "/chosen", "bootargs"),
            std::string("console=ttyAMA0 root=/dev/vda") + '\0');
  EXPECT_EQ(test_trees::property_u64(r.tree, "/chosen", "tavro,uefi-system-table"),
            reinterpret_cast<uintptr_t>(firmware.table()));
  EXPECT_EQ(test_trees::property_u64(r.tree, "/chosen", "tavro,uefi-mmap-desc-size"),
            firmware.descriptor_size());
  EXPECT_EQ(test_trees::property_u64(r.tree, "/chosen", "tavro,uefi-mmap-desc-ver"),
            EFI_MEMORY_DESCRIPTOR_VERSION);
  const uint64_t map_size = test_trees::property_u64(r.tree, "/chosen", "tavro,uefi-mmap-size");
  // The map is measured with the firmware's own descriptor size, which may be larger than the
  // structure the stub was built with. Multiplying by the structure's size could give a different
  // total.
  EXPECT_EQ(map_size, firmware.memory_map().size() * firmware.descriptor_size());
  EXPECT_EQ(test_trees::property_text(r.tree, "/chosen", "tavro,initrd-start"), "<absent>");

  const auto* record =
      static_cast<const BootModeRecord*>(firmware.configuration_table(BOOT_MODE_RECORD_GUID));
  ASSERT_NE(record, nullptr);
  // The hook has changed fake::processor by now, so the entry values are taken from a fresh
  // default state.
  const fake::ProcessorState entry_state;
  EXPECT_EQ(record->entry_cpsr, entry_state.cpsr);
  EXPECT_EQ(record->entry_control, entry_state.sctlr);
  EXPECT_EQ(record->exit_cpsr, HYP_MODE);
  EXPECT_EQ(record->exit_control, HSCTLR_MMU_ON);

  void* memreserve = firmware.configuration_table(MEMRESERVE_CONFIG_TABLE_GUID);
  ASSERT_NE(memreserve, nullptr);
  EXPECT_EQ(firmware.pool_blocks().at(memreserve).size, 16u);
  EXPECT_EQ(firmware.pool_blocks().at(memreserve).type, EfiLoaderData);
  // Fresh pool memory is filled with 0xa5 here, so sixteen zeros show that the stub cleared the
  // whole table before installing it.
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(memreserve),
                                 static_cast<uint8_t*>(memreserve) + 16),
            std::vector<uint8_t>(16, 0));

  EXPECT_TRUE(firmware.exited());
  // Once the exit has succeeded the stub may only use memory it already holds. The exit words of
  // the record are written without any firmware call.
  EXPECT_EQ(firmware.calls_after_exit(), 0u);
  EXPECT_EQ(runtime_virtual_base, 0x20000000u);
  EXPECT_TRUE(holds_only_what_the_kernel_gets(firmware, r, 0));
  EXPECT_TRUE(
      has_lines_in_order(machine.console(), {"Entering in SVC mode with MMU enabled",
                                             "Booting Tavro Kernel...", "Generating empty DTB"}));
  // In-order matching lets other lines pass between the expected ones, so the absence of errors
  // needs its own check.
  EXPECT_EQ(machine.console().find("ERROR"), std::string::npos) << machine.console();
}

TEST(EntryTest, SignatureMismatchReturnsAtOnceAndSilently) {
  Machine machine;
  // Flipping one bit leaves a signature that is wrong by the smallest amount and otherwise a
  // complete, working table.
  machine.firmware.table()->Hdr.Signature ^= 1;
  const fake::BootOutcome outcome = machine.boot();
  EXPECT_FALSE(outcome.handed_over);
  EXPECT_EQ(outcome.status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(machine.console(), "");
  EXPECT_EQ(machine.firmware.call_count(), 0u);
  EXPECT_EQ(machine.firmware.configuration_table_count(), 0u);
  // The global is set before the signature is judged, so it points at the table even after the
  // refusal.
  EXPECT_EQ(system_table, machine.firmware.table());
}

TEST(EntryTest, ProcessorWithoutLongDescriptorsIsRefused) {
  Machine machine;
  // The low four bits are 4, one below the first accepted value.
  fake::processor.id_mmfr0 = 0x10201104;
  const fake::BootOutcome outcome = machine.boot();
  EXPECT_EQ(outcome.status, EFI_UNSUPPORTED);
  EXPECT_EQ(machine.console(), line("Entering in SVC mode with MMU enabled") +
                                   line("ERROR: This LPAE kernel is not supported by your CPU"));
  // Unlike the later failures, which leave the boot-mode record installed, this one withdraws and
  // frees it.
  EXPECT_EQ(machine.firmware.holdings(), "");
  EXPECT_EQ(machine.firmware.configuration_table_count(), 0u);
}

// Each row makes one firmware service fail at a later point of the boot. Whatever the point, the
// table of the boot-mode record stays installed while the pages and pool blocks of the steps
// already done have to be released.
TEST(EntryTest, FailuresStopTheBootAndFreeWhatTheEntryOwns) {
  struct Case {
    const char* what;
    const char* service;
    // Tells apart several calls of one service. The first AllocatePool is for the boot-mode
    // record, the second for the command line and the third for the parser's copy, so adding an
    // allocation earlier in the boot shifts these numbers.
    unsigned nth;
    EfiStatus injected;
    // Differs from the injected status where the step does not pass it on. The command line
    // conversion reports failure only by a null pointer, so the entry returns EFI_OUT_OF_RESOURCES
    // for an injected EFI_DEVICE_ERROR, and a failed exit always becomes EFI_LOAD_ERROR in these
    // tests.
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
    // With a graphics output present, the check below that no frame-buffer record is listed means
    // something: in the exit row the record has been installed and must be withdrawn again.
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

// Firmware answers that succeed without what they answer for: a null
// interface from HandleProtocol or LocateProtocol, a SetMode that leaves no
// whole record of the mode. Each takes its call's failure route, and
// nothing is read through the missing answer.
TEST(EntryTest, SuccessWithoutTheAnswerTakesTheFailureRoute) {
  // Two modes are offered and the options ask for number 1, so the stub has to call SetMode and
  // then judge what it left behind.
  const auto two_modes = [](Machine& m) -> fake::GraphicsOutput& {
    return m.firmware.add_graphics_output({mode_info(800, 600), mode_info(1024, 768)}, 0, true);
  };
  struct Case {
    const char* what;
    std::u16string options;
    std::function<void(Machine&)> answer;
    EfiStatus stops_with;  // EFI_SUCCESS: the boot hands over
    std::vector<std::string> errors;  // every error line, in order
    // A table the route leaves as the firmware had it before the boot.
    const EfiGuid* table_kept = &FRAME_BUFFER_RECORD_GUID;
  };
  // The first three rows stop the boot, because the loaded image and a named "dtb=" file cannot be
  // done without. In the others the feature is skipped, with an error for the initrd and the mode
  // and silently for the rest, and the kernel still starts.
  const Case cases[] = {
      {"loaded image", DEFAULT_OPTIONS,
       [](Machine& m) { m.firmware.hand_out_null_interface(EFI_LOADED_IMAGE_PROTOCOL_GUID); },
       EFI_UNSUPPORTED, {"ERROR: Failed to get loaded image protocol"}},
      {"simple file system", u"root=/dev/vda dtb=board.dtb",
       [](Machine& m) {
         // The file does exist, so the missing interface alone makes the load fail.
         m.add_tree_file(u"board.dtb");
         m.firmware.hand_out_null_interface(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
       },
       EFI_UNSUPPORTED, {"ERROR: Failed to handle fs_proto", "ERROR: Failed to load device tree!"}},
      // The first file's block and the root are given back.
      {"file open", u"root=/dev/vda dtb=board.dtb dtb=gone.dtb",
       [](Machine& m) {
         m.add_tree_file(u"board.dtb");
         fake::File gone{{1, 2, 3}, {}};
         // Open reports success but gives no file, although the name is known and has contents.
         // The stub must test the handle as well as the status.
         gone.opens_as_none = true;
         m.firmware.add_file(u"gone.dtb", gone);
       },
       EFI_LOAD_ERROR, {"ERROR: Failed to open file: gone.dtb", "ERROR: Failed to load device tree!"}},
      {"load file 2", DEFAULT_OPTIONS,
       [](Machine& m) {
         m.firmware.add_initrd(std::vector<uint8_t>(5000, 0x5a));
         m.firmware.hand_out_null_interface(EFI_LOAD_FILE2_PROTOCOL_GUID);
       },
       EFI_SUCCESS, {"ERROR: Failed to load initrd!"}},
      {"graphics output", DEFAULT_OPTIONS,
       [](Machine& m) {
         m.add_graphics();
         m.firmware.hand_out_null_interface(EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
       },
       EFI_SUCCESS, {}},
      {"set mode, no record", u"video=efifb:mode=1",
       [&](Machine& m) { two_modes(m).set_mode_gives_no_info = true; }, EFI_SUCCESS,
       {"ERROR: Failed to set requested mode"}},
      {"set mode, short record", u"video=efifb:mode=1",
       [&](Machine& m) {
         // One byte less than the structure is enough to reject the record, since its last field
         // would lie partly outside it.
         two_modes(m).set_mode_info_size = sizeof(EfiGraphicsOutputModeInformation) - 1;
       },
       EFI_SUCCESS, {"ERROR: Failed to set requested mode"}},
      // Silent, and an earlier loader's seed stays as it was.
      {"rng", DEFAULT_OPTIONS,
       [](Machine& m) {
         auto* previous = static_cast<uint8_t*>(m.firmware.firmware_memory(20));
         previous[0] = 16;
         m.firmware.add_configuration_table(RNG_SEED_TABLE_GUID, previous);
         m.firmware.add_rng();
         m.firmware.hand_out_null_interface(EFI_RNG_PROTOCOL_GUID);
       },
       EFI_SUCCESS, {}, &RNG_SEED_TABLE_GUID},
      {"tcg2", DEFAULT_OPTIONS,
       [](Machine& m) {
         auto* log = static_cast<uint8_t*>(m.firmware.firmware_memory(36));
         const uint64_t location = reinterpret_cast<uintptr_t>(log);
         // The log has a real location and would be published if the protocol could be used, so
         // the absent table is due to the null interface.
         m.firmware.add_tcg2(
             {{EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, fake::EventLog{EFI_SUCCESS, location, location}}});
         m.firmware.hand_out_null_interface(EFI_TCG2_PROTOCOL_GUID);
       },
       EFI_SUCCESS, {}, &TPM_EVENT_LOG_TABLE_GUID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine(c.options);
    c.answer(machine);
    // Taken after the case has set up its firmware and before the boot. It is the earlier loader's
    // seed in the "rng" row and null in the others, and one comparison covers both.
    const void* table_before = machine.firmware.configuration_table(*c.table_kept);
    const fake::BootOutcome outcome = machine.boot();
    const std::string console = machine.console();
    EXPECT_TRUE(has_lines_in_order(console, c.errors));
    EXPECT_EQ(console.find("WARNING"), std::string::npos) << console;
    // Counts every "ERROR" on the console. has_lines_in_order() alone would accept extra errors
    // between the expected ones.
    size_t errors = 0;
    for (size_t at = console.find("ERROR"); at != std::string::npos;
         at = console.find("ERROR", at + 1)) {
      ++errors;
    }
    EXPECT_EQ(errors, c.errors.size()) << console;
    EXPECT_EQ(machine.firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), nullptr);
    EXPECT_EQ(machine.firmware.configuration_table(*c.table_kept), table_before);
    if (c.stops_with != EFI_SUCCESS) {
      ASSERT_FALSE(outcome.handed_over);
      EXPECT_EQ(outcome.status, c.stops_with);
      EXPECT_TRUE(holds_only_tables(machine.firmware));
      // The checks below read the tree handed to the kernel, which exists only after a hand-over.
      continue;
    }
    ASSERT_TRUE(outcome.handed_over) << console;
    // Holds for every row that hands over, including the one where a disk was offered but its
    // protocol had no interface.
    EXPECT_EQ(test_trees::property_text(outcome.registers.tree, "/chosen", "tavro,initrd-start"),
              "<absent>");
    EXPECT_TRUE(holds_only_what_the_kernel_gets(machine.firmware, outcome.registers, 0));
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
    // A failing exit supplies an error line to look for at the reduced log level.
    machine.firmware.fail("ExitBootServices", EFI_DEVICE_ERROR);
    const fake::BootOutcome outcome = machine.boot();
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    const std::string console = machine.console();
    EXPECT_EQ(console.find(line("Entering in SVC mode with MMU enabled")), 0u) << console;
    EXPECT_EQ(console.find("Booting Tavro Kernel"), std::string::npos) << console;
    // Covers all the lines about where the tree came from, since "DTB" occurs in each of them.
    EXPECT_EQ(console.find("DTB"), std::string::npos) << console;
    EXPECT_TRUE(
        has_lines_in_order(console, {"ERROR: Failed to update FDT and exit boot services"}));
  }
}

TEST(EntryTest, NoGraphicsOutputHandleMeansNoRecord) {
  Machine machine;
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_TRUE(outcome.handed_over) << machine.console();
  // Shows that the stub did look for a graphics output, so the missing record is not due to a
  // skipped step.
  EXPECT_GE(machine.firmware.calls("LocateHandle"), 1u);
  EXPECT_EQ(machine.firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), nullptr);
  // Leaving out the first letter matches the word in either case.
  EXPECT_EQ(machine.console().find("raphic"), std::string::npos);
}

// A "dtb=" file counts only when Secure Boot is known to be off. Otherwise the firmware's tree is
// used if it is sound, and an empty tree if it is missing or malformed. The boot is handed over in
// every row, so a refused source is never fatal here.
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
  // The search for "dtb=" looks anywhere in the line, so "xdtb=" sets off the refusal too. An
  // unreadable Secure Boot state is treated like an enabled one, and without "dtb=" there is
  // nothing to refuse and no such message.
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
    // The file is present in every row, so the later count of zero File.Open calls shows a
    // decision not to read it and not a failed search.
    machine.add_tree_file(u"board.dtb");
    if (c.security == Security::on) machine.secure_boot_on();
    if (c.security == Security::unknown) {
      // The variable holds two bytes where the state is a single byte, so the stub can read it but
      // not interpret it.
      firmware.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_NON_VOLATILE, {1, 0});
    }
    void* tree = nullptr;
    if (c.tree == Firmware::valid) tree = test_trees::board_tree(firmware);
    if (c.tree == Firmware::bad_magic) tree = test_trees::bad_magic_tree(firmware);
    if (c.tree == Firmware::looping) tree = test_trees::looping_tree(firmware);
    if (tree != nullptr) machine.add_firmware_tree(tree);
    // A copy of the firmware's tree from before the boot, to be compared after the new tree has
    // been built from it.
    const std::vector<uint8_t> before =
        tree != nullptr ? test_trees::bytes_of(tree) : std::vector<uint8_t>{};

    const fake::BootOutcome outcome = machine.boot();
    ASSERT_TRUE(outcome.handed_over) << machine.console();
    EXPECT_TRUE(has_lines_in_order(machine.console(), c.lines));
    const bool ignored = machine.console().find(ignoring) != std::string::npos;
    // Worked out from the row's inputs and not from its expected lines, so rows where the message
    // must not appear are checked as well.
    EXPECT_EQ(ignored,
              c.security != Security::off && c.options.find(u"dtb=") != std::u16string::npos);
    EXPECT_EQ(firmware.calls("File.Open"), 0u);
    EXPECT_EQ(test_trees::property_text(outcome.registers.tree, "/", "compatible"), c.compatible);
    if (c.tree == Firmware::none || c.tree == Firmware::bad_magic || c.tree == Firmware::looping) {
      // An empty tree gets its root cell count from the stub. A valid firmware tree is left out,
      // since its own value is copied.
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
  // The firmware offers a sound tree too, with a different "compatible" string, so the result
  // shows which source won.
  machine.add_firmware_tree(test_trees::board_tree(machine.firmware));
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_TRUE(outcome.handed_over) << machine.console();
  EXPECT_TRUE(has_lines_in_order(machine.console(), {"Using DTB from command line"}));
  EXPECT_EQ(test_trees::property_text(outcome.registers.tree, "/", "compatible"),
            std::string("tavro,file-board") + '\0');
  // The command line is passed on whole: an option that the stub has used itself is not removed
  // from it.
  EXPECT_EQ(test_trees::property_text(outcome.registers.tree, "/chosen", "bootargs"),
            std::string("root=/dev/vda dtb=board.dtb") + '\0');
}

// A tree whose header passes but whose blocks cannot be walked or copied
// soundly: from the firmware it is ignored for an empty tree, as a "dtb="
// file it stops the boot like a bad header.
TEST(EntryTest, MalformedTreeTakesEachSourcesBadHeaderRoute) {
  // Every malformed tree is tried from both sources, with a new machine for each, because the same
  // defect is harmless from the firmware and fatal from a file.
  for (const auto& m : malformed_trees::kMalformed) {
    SCOPED_TRACE(m.name);
    const auto made = m.make();
    const std::vector<uint8_t> bytes(static_cast<const uint8_t*>(made.data()),
                                     static_cast<const uint8_t*>(made.data()) + made.size());
    {
      Machine machine(u"root=/dev/vda");
      // The tree gets exactly as much firmware memory as it has bytes, not the size its own header
      // may claim.
      void* tree = machine.firmware.firmware_memory(bytes.size());
      memcpy(tree, bytes.data(), bytes.size());
      machine.add_firmware_tree(tree);
      const fake::BootOutcome outcome = machine.boot();
      ASSERT_TRUE(outcome.handed_over) << machine.console();
      EXPECT_TRUE(has_lines_in_order(
          machine.console(), {"ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...",
                              "Generating empty DTB"}));
      EXPECT_EQ(test_trees::property_u64(outcome.registers.tree, "/", "#address-cells"), 2u);
      EXPECT_EQ(test_trees::bytes_of(tree), bytes);
    }
    {
      Machine machine(u"root=/dev/vda dtb=bad.dtb");
      machine.firmware.add_file(u"bad.dtb", fake::File{bytes, {}, 0});
      const fake::BootOutcome outcome = machine.boot();
      ASSERT_FALSE(outcome.handed_over);
      // Loading the file succeeds, as its "Using DTB" line shows. The tree is rejected only when
      // the new one is built from it during the exit step, and so the status is that of a failed
      // exit.
      EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
      EXPECT_TRUE(has_lines_in_order(machine.console(),
                                     {"Using DTB from command line",
                                      "ERROR: Device Tree header not valid!",
                                      "ERROR: Unable to construct new device tree.",
                                      "ERROR: Failed to update FDT and exit boot services"}));
      EXPECT_TRUE(holds_only_tables(machine.firmware));
    }
  }
}

// A sound tree below version 16, from either source, reaches the copy,
// which refuses its version: no bad header is reported.
TEST(EntryTest, Version2TreeTakesTheCopyFailureRoute) {
  // This tree passes the header and structure checks, so the boot gets further than with a
  // malformed one and fails while copying.
  const auto made = sound_trees::read("board-v2.dtb");
  const std::vector<uint8_t> bytes(static_cast<const uint8_t*>(made.data()),
                                   static_cast<const uint8_t*>(made.data()) + made.size());
  const std::vector<std::string> copy_failure = {
      "ERROR: Unable to construct new device tree.",
      "ERROR: Failed to update FDT and exit boot services"};
  for (const bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "dtb= file" : "firmware");
    Machine machine(from_file ? u"root=/dev/vda dtb=v2.dtb" : u"root=/dev/vda");
    if (from_file) {
      machine.firmware.add_file(u"v2.dtb", fake::File{bytes, {}, 0});
    } else {
      void* tree = machine.firmware.firmware_memory(bytes.size());
      memcpy(tree, bytes.data(), bytes.size());
      machine.add_firmware_tree(tree);
    }
    const fake::BootOutcome outcome = machine.boot();
    ASSERT_FALSE(outcome.handed_over);
    EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
    EXPECT_TRUE(has_lines_in_order(machine.console(), copy_failure)) << machine.console();
    // These two phrases belong to the header errors of the file and the firmware route. Neither
    // may appear, whichever source the tree had.
    EXPECT_EQ(machine.console().find("not valid"), std::string::npos) << machine.console();
    EXPECT_EQ(machine.console().find("Invalid header"), std::string::npos) << machine.console();
    EXPECT_TRUE(holds_only_tables(machine.firmware));
  }
}

TEST(EntryTest, DtbFileThatCannotBeOpenedStopsTheBoot) {
  // Names a file that is not on the volume, although another tree file is. The stub must not fall
  // back to that one, to a firmware tree or to an empty tree.
  Machine machine(u"dtb=missing.dtb");
  machine.add_graphics();
  machine.add_tree_file(u"board.dtb");
  auto* log = static_cast<uint8_t*>(machine.firmware.firmware_memory(36));
  const uint64_t location = reinterpret_cast<uintptr_t>(log);
  machine.firmware.add_tcg2(
      {{EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, fake::EventLog{EFI_SUCCESS, location, location}}});
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_FALSE(outcome.handed_over);
  // The status of the failed open reaches the caller unchanged, unlike failures in building the
  // tree, which end as EFI_LOAD_ERROR.
  EXPECT_EQ(outcome.status, EFI_NOT_FOUND);
  EXPECT_TRUE(has_lines_in_order(machine.console(), {"ERROR: Failed to load device tree!"}));
  EXPECT_TRUE(holds_only_tables(machine.firmware));
  EXPECT_NE(machine.firmware.configuration_table(BOOT_MODE_RECORD_GUID), nullptr);
  // The event log was published before the tree was loaded, and like the boot-mode record it stays
  // listed when the boot stops. The frame-buffer record must not.
  EXPECT_NE(machine.firmware.configuration_table(TPM_EVENT_LOG_TABLE_GUID), nullptr);
  EXPECT_EQ(machine.firmware.configuration_table(FRAME_BUFFER_RECORD_GUID), nullptr);
}

TEST(EntryTest, InitrdCeilingFollowsTheKernel) {
  struct Case {
    uint64_t kernel_region;
    uint32_t kernel_target;
    uint64_t maximum;  // asked of AllocatePages for the initrd
  };
  // The first ceiling equals the kernel address rounded down to 4 MiB, plus 512 MiB, less one:
  // 0x80400000 + 0x20000000 - 1 = 0xa03fffff. The same sum for the second row passes 32 bits and
  // would wrap to 0x003fffff.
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
    // Other steps may ask for pages below a maximum too, so the initrd's request is also
    // recognised by its size: 3 MiB is 768 pages of 4 KiB.
    const auto initrd = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
      return r.type == AllocateMaxAddress && r.pages == (3u << 20) / EFI_PAGE_SIZE;
    });
    ASSERT_NE(initrd, requests.end());
    EXPECT_EQ(initrd->address, c.maximum);
    const uint64_t start =
        test_trees::property_u64(outcome.registers.tree, "/chosen", "tavro,initrd-start");
    // The end is exclusive, the address just after the last byte.
    EXPECT_EQ(test_trees::property_u64(outcome.registers.tree, "/chosen", "tavro,initrd-end"),
              start + (3u << 20));
  }
  // "noinitrd" skips the step silently.
  Machine machine(u"noinitrd");
  machine.firmware.add_initrd(std::vector<uint8_t>(5000, 0x5a));
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_TRUE(outcome.handed_over) << machine.console();
  // The disk is offered, but with the option set the stub does not even look for the device that
  // provides it.
  EXPECT_EQ(machine.firmware.calls("LocateDevicePath"), 0u);
  EXPECT_EQ(machine.console().find("initrd"), std::string::npos);
}

// Two independent flags come out of the optional firmware tables: one keeps runtime regions at
// their physical addresses, the other leaves out the SetVirtualAddressMap call. Each row checks
// the flags and then their effect on the map given to the firmware.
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
  // Only bit 0 of the attribute selects the flat map, hence the row with every other bit set.
  // SetVirtualAddressMap is bit 0x80 of the supported mask, clear in both 0x3f7f and 0xffffc07f. A
  // table that lists it as supported does not take back a "novamap" from the options.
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
    // A random source, so only "nokaslr" and the flat map keep the runtime
    // base where it is.
    machine.firmware.add_rng();
    if (c.properties) {
      // The table is put in firmware memory and listed before the boot, as firmware would do, so
      // the stub finds it by its GUID.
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
    // The one runtime region, as the firmware is asked to map it.
    const auto& virtual_maps = machine.firmware.virtual_map_calls();
    // With novamap set the firmware must not be asked at all. Otherwise there is exactly one call,
    // even for a flat map.
    ASSERT_EQ(virtual_maps.size(), c.novamap != 0 ? 0u : 1u);
    if (c.novamap == 0) {
      ASSERT_EQ(virtual_maps[0].map_size, virtual_maps[0].descriptor_size);
      EfiMemoryDescriptor runtime;
      // Copied out because the descriptors are kept as raw bytes with the firmware's stride, which
      // may be longer than the structure.
      memcpy(&runtime, virtual_maps[0].descriptors.data(), sizeof runtime);
      // A flat map gives the region its own physical address as the virtual one. Otherwise the
      // first region starts at the runtime base.
      EXPECT_EQ(runtime.VirtualStart, c.flat != 0 ? runtime.PhysicalStart : 0x20000000u);
    }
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
    // The allocation is found through the block that ended up in the table list, so the test does
    // not depend on how many pool calls come before it.
    allocation = machine.firmware.pool_blocks().at(table).call_number;
    const auto& log = machine.firmware.call_log();
    // Call numbers start at 1 and the log at index 0, hence n - 1. The first install after the
    // allocation is the one for this table, and the loop stops there.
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
    // The number from the clean boot still fits, because a machine set up the same way makes the
    // same calls up to the one that fails.
    machine.firmware.fail_call_number(c.call, EFI_OUT_OF_RESOURCES);
    const fake::BootOutcome outcome = machine.boot();
    ASSERT_TRUE(outcome.handed_over) << machine.console();
    EXPECT_TRUE(has_lines_in_order(machine.console(), {c.message}));
    EXPECT_EQ(machine.firmware.configuration_table(MEMRESERVE_CONFIG_TABLE_GUID), nullptr);
    // A failed install keeps its 16 bytes allocated.
    const auto& blocks = machine.firmware.pool_blocks();
    // The block is recognised by the number of the call that made it. If that very call failed, no
    // block carries the number.
    const bool held = std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) {
      return b.second.call_number == allocation;
    });
    EXPECT_EQ(held, c.held);
  }
}

// By the time the exit fails a new tree has been built from one of two sources. A tree read from a
// file belongs to the stub and must be freed, while the firmware's tree does not and must be
// neither freed nor changed.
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
    // The file is there in both rows but is used only when the options name it.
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
    // The initrd is offered in both rows, so its pages must have been given back as well.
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
    // The first call only announces the size, three pages, and the second delivers 100 bytes.
    if (++calls == 1) {
      *size = 3 * EFI_PAGE_SIZE;
      return EFI_BUFFER_TOO_SMALL;
    }
    memset(buffer, 0x5a, 100);
    *size = 100;
    return EFI_SUCCESS;
  };
  // No contents are needed, because the provider above answers the calls in their place.
  machine.firmware.add_initrd({});
  machine.firmware.fail("ExitBootServices", EFI_DEVICE_ERROR);
  const fake::BootOutcome outcome = machine.boot();
  ASSERT_FALSE(outcome.handed_over);
  EXPECT_EQ(outcome.status, EFI_LOAD_ERROR);
  EXPECT_EQ(calls, 2u);
  // Freeing by the final size of 100 bytes would return one page and leave two behind, so the stub
  // has to remember how much it allocated.
  EXPECT_TRUE(holds_only_tables(machine.firmware)) << machine.firmware.holdings();
  EXPECT_EQ(machine.firmware.bad_frees(), 0u);
}

// What the stub gave back, in order: pages by address and count, pool
// blocks by size, and withdrawn tables.
struct Release {
  std::string what;
  uint64_t address_or_size;
  uint64_t pages;
  // Lets a whole release be compared in one check, address or size and page count included.
  bool operator==(const Release&) const = default;
};
// The service table holds plain function pointers, which cannot carry captured state. The
// recorders therefore keep their log, the fake's own functions and the firmware in globals.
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
  // The size is looked up before the call, while the fake still knows the block. A pointer that is
  // not a pool block is logged with size 0.
  releases.push_back({"FreePool", pool.count(block) != 0 ? pool.at(block).size : 0, 0});
  return fake_free_pool(block);
}
EfiStatus recorded_install_table(const EfiGuid* guid, void* table) {
  // Installing a null table withdraws the entry. Ordinary installs are passed on without being
  // logged, since only releases matter here.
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
  // The log is a global, so it may still hold entries from an earlier run.
  releases.clear();
  recorded_firmware = &firmware;
  EfiBootServices* services = firmware.table()->BootServices;
  // The fake's own functions have to be saved before the table is changed. Otherwise the recorders
  // would end up calling themselves.
  fake_free_pages = services->FreePages;
  fake_free_pool = services->FreePool;
  fake_install_table = services->InstallConfigurationTable;
  services->FreePages = recorded_free_pages;
  services->FreePool = recorded_free_pool;
  services->InstallConfigurationTable = recorded_install_table;
  size_t exit_at = 0;
  firmware.before_call = [&](const std::string& service, unsigned) {
    // Marks how much had been released when the exit was called. Everything before it, such as
    // temporary buffers of earlier steps, is left out of the comparison.
    if (service == "ExitBootServices") exit_at = releases.size();
  };
  const fake::BootOutcome outcome = machine.boot();
  // The hook refers to exit_at, which is destroyed before the machine. Hook and service pointers
  // are put back before the first assertion, because a failing one leaves the test at once.
  firmware.before_call = nullptr;
  services->FreePages = fake_free_pages;
  services->FreePool = fake_free_pool;
  services->InstallConfigurationTable = fake_install_table;
  ASSERT_EQ(outcome.status, EFI_LOAD_ERROR);

  const std::vector<Release> after_exit(releases.begin() + static_cast<long>(exit_at),
                                        releases.end());
  // The checks below index up to 7, so the test must stop here if the count is different.
  ASSERT_EQ(after_exit.size(), 8u) << machine.console();
  // The new tree and the first map, released by the exit itself.
  EXPECT_EQ(after_exit[0].what, "FreePages");
  EXPECT_EQ(after_exit[0].pages, TREE_PAGES);
  EXPECT_EQ(after_exit[1].what, "FreePool");
  // Only a lower bound, because the buffer has room for at least 32 descriptors whatever the size
  // of the actual map.
  EXPECT_GE(after_exit[1].address_or_size, 32 * sizeof(EfiMemoryDescriptor));
  // Then the entry: initrd, the "dtb=" tree, the reservation, the
  // frame-buffer record and the command line.
  EXPECT_EQ(after_exit[2].what, "FreePages");
  // 5000 bytes need two pages of 4 KiB, while the tree file below fits in one.
  EXPECT_EQ(after_exit[2].pages, 2u);
  EXPECT_EQ(after_exit[3].what, "FreePages");
  EXPECT_EQ(after_exit[3].pages, 1u);
  EXPECT_EQ(after_exit[4], (Release{"FreePages", KERNEL_TARGET - 0x5000, RESERVATION_PAGES}));
  // The table is withdrawn before its block is freed, so the firmware never lists memory that has
  // gone back to the pool.
  EXPECT_EQ(after_exit[5], (Release{"uninstall", 0, 0}));
  EXPECT_EQ(after_exit[6], (Release{"FreePool", sizeof(FrameBufferRecord), 0}));
  // The options are plain ASCII, so each unit becomes one byte: 27 characters and the terminator
  // give 28.
  EXPECT_EQ(after_exit[7], (Release{"FreePool", options.size() + 1, 0}));
  EXPECT_TRUE(holds_only_tables(firmware));
}

}  // namespace
