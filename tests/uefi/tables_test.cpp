// The firmware-state readers: configuration tables, the firmware's device
// tree and the Secure Boot state.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/startup/malformed_trees.h"
#include "tests/startup/sound_trees.h"
#include "tests/uefi/test_trees.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/tables/configuration_table.h"
#include "uefi/tables/secure_boot.h"
#include "uefi/testing/fake_firmware.h"

namespace {

// Drives three readers, find_configuration_table, tree_from_configuration_table and
// read_secure_boot_state, against a fake firmware whose tables and variables each case sets up
// first. The readers take no firmware argument, so a case builds its own fake, fills it, calls the
// reader and then compares the result and, in most tests, the whole console text. Cases kept in
// lists build a new fake per entry, so no table, variable or console output carries over from one
// to the next.
constexpr const char* INVALID_TREE =
    "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n";

class TablesTest : public ::testing::Test {
 protected:
  // boot_options is a global that outlives a single test, so each test starts from its defaults.
  void SetUp() override { boot_options = BootOptions{}; }
};

TEST_F(TablesTest, FirstEntryOfAGuidWins) {
  fake::FakeFirmware firmware;
  EXPECT_EQ(find_configuration_table(EFI_DTB_TABLE_GUID), nullptr);
  int first = 0, second = 0, other = 0;
  // The unrelated entry goes in first, so finding the tree's GUID means passing over an entry that
  // does not match.
  firmware.add_configuration_table(EFI_PROPERTIES_TABLE_GUID, &other);
  firmware.add_configuration_table(EFI_DTB_TABLE_GUID, &first);
  firmware.add_configuration_table(EFI_DTB_TABLE_GUID, &second);
  EXPECT_EQ(find_configuration_table(EFI_DTB_TABLE_GUID), &first);
  EXPECT_EQ(find_configuration_table(EFI_PROPERTIES_TABLE_GUID), &other);
  // The table now has three entries, so this null comes from a search that ran to the end, unlike
  // the one on the empty table above.
  EXPECT_EQ(find_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID), nullptr);
}

TEST_F(TablesTest, FirmwareTreeIsTakenWithItsOwnSize) {
  fake::FakeFirmware firmware;
  // An arbitrary marker: when no tree is returned, the caller's size must keep its old value.
  uint32_t size = 0x1234;
  EXPECT_EQ(tree_from_configuration_table(&size), nullptr);
  EXPECT_EQ(size, 0x1234u);

  // In a larger block: the header's totalsize counts, not the block.
  void* tree = test_trees::board_tree(firmware, 64 * 1024);
  // A second valid tree under the same GUID. The reader must return the first one, in line with
  // the lookup's rule for duplicates.
  void* later = test_trees::board_tree(firmware);
  firmware.add_configuration_table(EFI_DTB_TABLE_GUID, tree);
  firmware.add_configuration_table(EFI_DTB_TABLE_GUID, later);
  EXPECT_EQ(tree_from_configuration_table(&size), tree);
  EXPECT_EQ(size, fdt_totalsize(tree));
  // The block is 65536 bytes, so a size below 4096 cannot have been taken from the allocation.
  EXPECT_LT(size, 4096u);
  EXPECT_EQ(firmware.console_utf8(), "");
}

// Every version and block order that libfdt reads fully is taken; those
// below version 16 are refused by the copy later, not here.
TEST_F(TablesTest, FirmwareTreeOfEveryLayoutIsTaken) {
  for (const auto& sound : sound_trees::layouts()) {
    SCOPED_TRACE(sound.name);
    fake::FakeFirmware fw;
    // The block is exactly as long as the tree, and the size reported below must equal that
    // length.
    void* tree = fw.firmware_memory(sound.tree.size());
    memcpy(tree, sound.tree.data(), sound.tree.size());
    fw.add_configuration_table(EFI_DTB_TABLE_GUID, tree);
    uint32_t size = 0x1234;
    EXPECT_EQ(tree_from_configuration_table(&size), tree);
    EXPECT_EQ(size, sound.tree.size());
    EXPECT_EQ(fw.console_utf8(), "");
  }
}

// Damaged headers, and headers that pass over blocks libfdt cannot walk or
// copy soundly.
TEST_F(TablesTest, DamagedFirmwareTreeIsRefused) {
  // Each entry is a function and not a finished tree, because the tree has to be placed in the
  // memory of the fake that its own case creates later.
  std::vector<std::pair<std::string, std::function<void*(fake::FakeFirmware&)>>> damaged = {
      {"bad magic", test_trees::bad_magic_tree}, {"looping", test_trees::looping_tree}};
  for (const auto& m : malformed_trees::kMalformed) {
    // The shared malformed trees come as plain bytes, so this wraps each builder in one that
    // copies its bytes into firmware memory. The builder is captured by value and does not depend
    // on the loop variable.
    damaged.push_back({m.name, [make = m.make](fake::FakeFirmware& fw) {
                         const auto made = make();
                         void* tree = fw.firmware_memory(made.size());
                         memcpy(tree, made.data(), made.size());
                         return tree;
                       }});
  }
  for (const auto& [what, make] : damaged) {
    SCOPED_TRACE(what);
    fake::FakeFirmware fw;
    fw.add_configuration_table(EFI_DTB_TABLE_GUID, make(fw));
    uint32_t size = 0x1234;
    // A refused tree looks to the caller like an absent one, null with the size untouched; the
    // console line is what tells them apart.
    EXPECT_EQ(tree_from_configuration_table(&size), nullptr);
    EXPECT_EQ(size, 0x1234u);
    EXPECT_EQ(fw.console_utf8(), INVALID_TREE);
  }
}

TEST_F(TablesTest, SecureBootState) {
  struct Variable {
    std::u16string name;
    uint32_t attributes;
    std::vector<uint8_t> data;
  };
  // The two attribute sets differ just in the non-volatile bit, which decides whether MokSBStateRT
  // counts: with value 1, the volatile variable gives disabled, while the stored one is ignored
  // and the state stays enabled.
  constexpr uint32_t VOLATILE = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  constexpr uint32_t STORED = VOLATILE | EFI_VARIABLE_NON_VOLATILE;
  struct Case {
    const char* what;
    std::vector<Variable> variables;
    SecureBootState state;
    // The complete expected output; a disabled state prints nothing.
    const char* console;
  };
  const char* enabled = "EFI stub: UEFI Secure Boot is enabled.\r\n";
  const char* unknown = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";
  // The values are not judged alike: SecureBoot is on for 2 as well as 1, while SetupMode and
  // MokSBStateRT take effect at 1 and not at 2. A wrong length also differs: two bytes make
  // SecureBoot unknown, but a two-byte MokSBStateRT is ignored.
  const Case cases[] = {
      {"no variable", {}, SECURE_BOOT_DISABLED, ""},
      {"off", {{u"SecureBoot", STORED, {0}}}, SECURE_BOOT_DISABLED, ""},
      {"setup mode",
       {{u"SecureBoot", STORED, {1}}, {u"SetupMode", STORED, {1}}},
       SECURE_BOOT_DISABLED,
       ""},
      {"on",
       {{u"SecureBoot", STORED, {1}}, {u"SetupMode", STORED, {0}}},
       SECURE_BOOT_ENABLED,
       enabled},
      {"on, no setup mode", {{u"SecureBoot", STORED, {1}}}, SECURE_BOOT_ENABLED, enabled},
      {"any non-zero is on", {{u"SecureBoot", STORED, {2}}}, SECURE_BOOT_ENABLED, enabled},
      {"setup mode 2 is not setup mode",
       {{u"SecureBoot", STORED, {1}}, {u"SetupMode", STORED, {2}}},
       SECURE_BOOT_ENABLED,
       enabled},
      {"volatile MOK state 1",
       {{u"SecureBoot", STORED, {1}}, {u"MokSBStateRT", VOLATILE, {1}}},
       SECURE_BOOT_DISABLED,
       ""},
      {"stored MOK state",
       {{u"SecureBoot", STORED, {1}}, {u"MokSBStateRT", STORED, {1}}},
       SECURE_BOOT_ENABLED,
       enabled},
      {"MOK state 2",
       {{u"SecureBoot", STORED, {1}}, {u"MokSBStateRT", VOLATILE, {2}}},
       SECURE_BOOT_ENABLED,
       enabled},
      {"MOK state of 2 bytes",
       {{u"SecureBoot", STORED, {1}}, {u"MokSBStateRT", VOLATILE, {1, 0}}},
       SECURE_BOOT_ENABLED,
       enabled},
      {"SecureBoot of 2 bytes", {{u"SecureBoot", STORED, {0, 0}}}, SECURE_BOOT_UNKNOWN, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::FakeFirmware fw;
    for (const Variable& v : c.variables) {
      const EfiGuid& guid = v.name == u"MokSBStateRT" ? MOK_VARIABLE_GUID : EFI_GLOBAL_VARIABLE;
      fw.set_variable(v.name, guid, v.attributes, v.data);
    }
    EXPECT_EQ(read_secure_boot_state(), c.state);
    EXPECT_EQ(fw.console_utf8(), c.console);
  }

  // Under the wrong vendor GUID the MOK state does not count.
  fake::FakeFirmware fw;
  // The same values and attributes as the "volatile MOK state 1" case, which gave disabled, so the
  // GUID alone accounts for the different result.
  fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, STORED, {1});
  fw.set_variable(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, VOLATILE, {1});
  EXPECT_EQ(read_secure_boot_state(), SECURE_BOOT_ENABLED);
}

TEST_F(TablesTest, UnreadableVariables) {
  // Each read would, if it succeeded, turn the state to disabled.
  struct Case {
    const char* what;
    // Counts from 1 and relies on the reader's order: SecureBoot, then SetupMode, then
    // MokSBStateRT. Reordering those reads would make a case fail a different variable than its
    // name says.
    unsigned nth;  // the GetVariable call that fails
    EfiStatus status;
    uint8_t setup_mode;
    SecureBootState state;
  };
  // For SecureBoot the error code matters: not found means disabled, while a device error leaves
  // the state unknown.
  const Case cases[] = {
      {"SecureBoot absent", 1, EFI_NOT_FOUND, 0, SECURE_BOOT_DISABLED},
      {"SecureBoot unreadable", 1, EFI_DEVICE_ERROR, 0, SECURE_BOOT_UNKNOWN},
      {"SetupMode unreadable counts as 0", 2, EFI_DEVICE_ERROR, 1, SECURE_BOOT_ENABLED},
      {"MOK state unreadable counts as absent", 3, EFI_DEVICE_ERROR, 0, SECURE_BOOT_ENABLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::FakeFirmware fw;
    fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_NON_VOLATILE, {1});
    fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, EFI_VARIABLE_NON_VOLATILE, {c.setup_mode});
    // Left out when setup mode is 1, because a MOK state of 1 would itself give disabled and hide
    // whether the failed SetupMode read was treated as 0. Attributes of 0 lack the non-volatile
    // bit, so the variable would count if it could be read.
    if (c.setup_mode == 0) fw.set_variable(u"MokSBStateRT", MOK_VARIABLE_GUID, 0, {1});
    fw.fail("GetVariable", c.status, c.nth);
    EXPECT_EQ(read_secure_boot_state(), c.state);
  }
}

}  // namespace
