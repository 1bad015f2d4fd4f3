// The memory-start check over trees compiled by dtc.

#include <gtest/gtest.h>
#include <libfdt.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "startup/memory_start.h"
#include "tests/startup/malformed_trees.h"
#include "tests/startup/sound_trees.h"

namespace {

// A compiled tree in word-aligned storage that ends with the tree's last
// word, so that a read past the tree is a sanitizer error.
struct Tree {
  // Size rounded up to whole words; the bytes after the tree in the last word stay zero from
  // resize.
  std::vector<uint32_t> words;
  // Exact byte count as dtc wrote it, before rounding up to words. It bounds the copy to an
  // unaligned address and libfdt's full check.
  size_t size = 0;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
};

// Writes the source to a fresh temporary directory, runs dtc on it and reads the result back. The
// checks in here are EXPECT, since ASSERT needs a void function: a dtc failure marks the test
// failed and still returns a tree, perhaps an empty one.
Tree compile(const std::string& source) {
  char dir_template[] = "/tmp/memory-start-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  EXPECT_NE(dir, nullptr);
  const std::string dts = std::string(dir) + "/t.dts";
  const std::string dtb = std::string(dir) + "/t.dtb";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // dtc opens the file.
  std::ofstream(dts) << "/dts-v1/;\n" << source;
  const std::string command =
      std::string(DTC_PATH) + " -q -I dts -O dtb -o " + dtb + " " + dts;
  EXPECT_EQ(system(command.c_str()), 0) << source;
  std::ifstream in(dtb, std::ios::binary);
  const std::vector<char> raw{std::istreambuf_iterator<char>(in), {}};
  // Both files go first, since rmdir removes only an empty directory.
  unlink(dts.c_str());
  unlink(dtb.c_str());
  rmdir(dir);
  Tree tree;
  tree.size = raw.size();
  tree.words.resize((raw.size() + 3) / 4);
  memcpy(tree.words.data(), raw.data(), raw.size());
  return tree;
}

// Root with the given cell counts (empty text: property absent) and body.
std::string root(const std::string& cells, const std::string& body) {
  // The cell counts come before the body because dts syntax wants a node's properties ahead of its
  // subnodes.
  return "/ {\n" + cells + "\n" + body + "\n};\n";
}

// One reg entry is two words here: base, size. Both strings must stay above kCases, whose
// initialiser reads them: objects in one source file are initialised in order.
const std::string kCells11 = "#address-cells = <1>; #size-cells = <1>;";
// One reg entry is four words here, high word first: <1 0x00000000 0 0x10000000> is base
// 0x100000000, size 0x10000000.
const std::string kCells22 = "#address-cells = <2>; #size-cells = <2>;";

// One row: the tree source, the start guessed before reading the tree, and the start that must
// come back. A row whose expected value equals its guess means that the guess lies in a bank or
// that no bank was usable.
struct Case {
  const char* name;
  std::string source;
  uint32_t provisional;
  uint32_t expected;
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MemoryStart : public testing::TestWithParam<Case> {};

TEST_P(MemoryStart, Answer) {
  Tree tree = compile(GetParam().source);
  EXPECT_EQ(memory_start_from_tree(GetParam().provisional, tree.bytes()), GetParam().expected);
}

// Bank ends are exclusive: 0x40000000 + 0x8000000 = 0x48000000, so a guess of 0x48000000 is
// outside and takes the base. A bank of 0x80000000 at 0x80000000 ends at 0x100000000, which cut to
// 32 bits would be 0 and would put 0xf0000000 outside. The size <1 0> is 4 GiB, so losing its high
// word would leave an empty bank. The base 0x80100000 rounds up to the next 2 MiB boundary,
// 0x80200000.
const Case kCases[] = {
    {"StartInFirstBankWinsOverLowerLaterBank",
     root(kCells11,
          "memory@80000000 { device_type = \"memory\"; reg = <0x80000000 0x20000000>; };"
          "memory@40000000 { device_type = \"memory\"; reg = <0x40000000 0x1000000>; };"),
     0x80000000, 0x80000000},
    {"StartOutsideTakesBankBase",
     root(kCells11, "memory { device_type = \"memory\"; reg = <0x80000000 0x10000000>; };"),
     0x60000000, 0x80000000},
    {"BankBaseRoundsUpTo2MiB",
     root(kCells11, "memory { device_type = \"memory\"; reg = <0x80100000 0x10000000>; };"),
     0x60000000, 0x80200000},
    {"LowestOfSeveralBanksAndEntries",
     root(kCells11,
          "m1 { device_type = \"memory\"; reg = <0x90000000 0x1000 0x70000000 0x1000>; };"
          "m2 { device_type = \"memory\"; reg = <0x88000000 0x1000>; };"),
     0x10000000, 0x70000000},
    {"StartAtBankEndIsOutside",
     root(kCells11, "memory { device_type = \"memory\"; reg = <0x40000000 0x8000000>; };"),
     0x48000000, 0x40000000},
    {"BankEndAt4GiBIsTakenIn64Bits",
     root(kCells11, "memory { device_type = \"memory\"; reg = <0x80000000 0x80000000>; };"),
     0xf0000000, 0xf0000000},
    {"HighSizeWordCoversEverythingAboveBase",
     root(kCells22, "memory { device_type = \"memory\"; reg = <0 0x80000000 1 0>; };"),
     0xfff00000, 0xfff00000},
    {"BanksAbove4GiBAreIgnored",
     root(kCells22,
          "m1 { device_type = \"memory\"; reg = <1 0x00000000 0 0x10000000>; };"
          "m2 { device_type = \"memory\"; reg = <0 0x90000000 0 0x10000000>; };"),
     0x10000000, 0x90000000},
    {"OnlyBanksAbove4GiBKeepTheGuess",
     root(kCells22, "m { device_type = \"memory\"; reg = <1 0x00000000 0 0x10000000>; };"),
     0x10000000, 0x10000000},
    {"SizeCellsAbove2KeepTheGuess",
     root("#address-cells = <1>; #size-cells = <3>;",
          "m { device_type = \"memory\"; reg = <0x80000000 0 0 0x1000>; };"),
     0x10000000, 0x10000000},
    {"AddressCellsAbove2KeepTheGuess",
     root("#address-cells = <3>; #size-cells = <1>;",
          "m { device_type = \"memory\"; reg = <0 0 0x80000000 0x1000>; };"),
     0x10000000, 0x10000000},
    {"ZeroCellCountsKeepTheGuess",
     root("#address-cells = <0>; #size-cells = <1>;",
          "m { device_type = \"memory\"; reg = <0x1000 0x1000>; };"),
     0x10000000, 0x10000000},
    {"ShortAddressCellsCountAsOne",
     root("#address-cells = [00 02]; #size-cells = <1>;",
          "m { device_type = \"memory\"; reg = <0x80000000 0x1000>; };"),
     0x10000000, 0x80000000},
    {"MissingCellCountsAreOne",
     root("", "m { device_type = \"memory\"; reg = <0x80000000 0x1000>; };"), 0x10000000,
     0x80000000},
    {"TrailingPartialEntryIgnored",
     root(kCells11, "m { device_type = \"memory\"; reg = <0x80000000 0x1000 0x20000000>; };"),
     0x10000000, 0x80000000},
    {"ValueShorterThanOneEntryIgnored",
     root(kCells11, "m { device_type = \"memory\"; reg = <0x80000000>; };"), 0x10000000,
     0x10000000},
    {"ZeroSizeEntrySkipped",
     root(kCells11, "m { device_type = \"memory\"; reg = <0x20000000 0 0x80000000 0x1000>; };"),
     0x10000000, 0x80000000},
    {"DeviceTypeComparedUpToFirstNul",
     root(kCells11, "m { device_type = \"memory\", \"other\"; reg = <0x80000000 0x1000>; };"),
     0x10000000, 0x80000000},
    {"OtherDeviceTypesIgnored",
     root(kCells11,
          "c { device_type = \"cpu\"; reg = <0x20000000 0x1000>; };"
          "m { device_type = \"memoryx\"; reg = <0x30000000 0x1000>; };"
          "n { reg = <0x40000000 0x1000>; };"),
     0x10000000, 0x10000000},
    {"NestedMemoryNodeCounts",
     root(kCells11,
          "soc { #address-cells = <1>; #size-cells = <1>;"
          "  bus { mem { device_type = \"memory\"; reg = <0x80000000 0x1000>; }; }; };"),
     0x10000000, 0x80000000},
    {"LowestBaseZeroGivesZero",
     root(kCells11, "m { device_type = \"memory\"; reg = <0 0x1000>; };"), 0x10000000, 0},
    {"UsableMemoryPreferredOverReg",
     root(kCells11,
          "m { device_type = \"memory\"; reg = <0x40000000 0x10000000>;"
          "    tavro,usable-memory = <0x80000000 0x1000>; };"),
     0x48000000, 0x80000000},
    {"UsableMemoryWithoutWholeEntryHidesReg",
     root(kCells11,
          "m { device_type = \"memory\"; reg = <0x40000000 0x10000000>;"
          "    tavro,usable-memory = <0x80000000>; };"),
     0x10000000, 0x10000000},
    {"NoMemoryNodeKeepsTheGuess", root(kCells11, "chosen { };"), 0x40000000, 0x40000000},
};

// Row names become test names, so each must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Trees, MemoryStart, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Two banks, the lower one second, so that with a guess of 0x10000000 the answer shows how far the
// walk came: 0x70000000 means that m2 was read, 0x80000000 only m1, and the guess itself neither.
const std::string kOneBank =
    root(kCells11,
         "m1 { device_type = \"memory\"; reg = <0x80000000 0x1000>; };"
         "m2 { device_type = \"memory\"; reg = <0x70000000 0x1000>; };");

TEST(MemoryStartInput, NullUnalignedOrForeignPointerKeepsTheGuess) {
  EXPECT_EQ(memory_start_from_tree(0x40000000, nullptr), 0x40000000u);

  Tree tree = compile(kOneBank);
  // Shows first that the aligned tree yields a bank, so the guess returned for the shifted copy
  // can only come from its address.
  ASSERT_EQ(memory_start_from_tree(0x10000000, tree.bytes()), 0x70000000u);
  // One spare word leaves room for the two bytes by which the copy is shifted off word alignment.
  std::vector<uint32_t> shifted(tree.words.size() + 1);
  uint8_t* unaligned = reinterpret_cast<uint8_t*>(shifted.data()) + 2;
  memcpy(unaligned, tree.bytes(), tree.size);
  EXPECT_EQ(memory_start_from_tree(0x10000000, unaligned), 0x10000000u);

  // A boot-tag list (ATAG_CORE, then ATAG_MEM with RAM at 0x80000000).
  const uint32_t tags[] = {5, 0x54410001, 0, 0, 0, 4, 0x54410002, 0x10000000, 0x80000000, 0, 0};
  // The list's first word is 5, not the device tree magic, so its RAM address is not picked up.
  EXPECT_EQ(memory_start_from_tree(0x10000000, tags), 0x10000000u);
}

// Gives a value whose bytes in memory are big-endian, as the tree format stores them, ready to be
// written straight into a word of the tree.
uint32_t big_endian(uint32_t v) { return cpu_to_fdt32(v); }

TEST(MemoryStartInput, DamagedTreesStayInsideAndFallBack) {
  // A broken node token ends the walk: banks seen before it still count.
  Tree broken = compile(kOneBank);
  // libfdt's node offsets count from the start of the structure block, so that block's own offset
  // is added below to reach the node's tag. A negative offset is an error code, hence the
  // assertion.
  const int second = fdt_path_offset(broken.bytes(), "/m2");
  ASSERT_GE(second, 0);
  uint32_t* token = reinterpret_cast<uint32_t*>(
      broken.bytes() + fdt_off_dt_struct(broken.bytes()) + second);
  *token = big_endian(0x0badf00d);
  EXPECT_EQ(memory_start_from_tree(0x10000000, broken.bytes()), 0x80000000u);

  // A structure block off its word alignment is refused before libfdt
  // would read it with unaligned loads.
  Tree shifted = compile(kOneBank);
  const uint32_t structure = fdt_off_dt_struct(shifted.bytes());
  // Word 2, byte 8 of the header, holds the structure block's offset.
  shifted.words[2] = big_endian(structure + 2);
  EXPECT_EQ(memory_start_from_tree(0x10000000, shifted.bytes()), 0x10000000u);

  // A property whose length leads the next tag back to itself would keep
  // libfdt's walk on that tag for ever: such a tree is refused.
  Tree looping = compile(kOneBank);
  const int bank = fdt_path_offset(looping.bytes(), "/m2");
  ASSERT_GE(bank, 0);
  const int property = fdt_first_property_offset(looping.bytes(), bank);
  ASSERT_GE(property, 0);
  // Tag, length, name offset: a length of -12 points back at the tag.
  looping.words[(fdt_off_dt_struct(looping.bytes()) + property) / 4 + 1] = big_endian(-12u);
  EXPECT_EQ(memory_start_from_tree(0x10000000, looping.bytes()), 0x10000000u);

  // A length of -1 libfdt walks as an empty value and hands back as it is:
  // that bank has no entry, not cells taken from the tags after it.
  Tree negative = compile(root(kCells11,
                               "m1 { device_type = \"memory\"; reg = <0x80000000 0x1000>; };"
                               "m2 { device_type = \"memory\"; reg; };"));
  // "reg;" compiles to an empty value, so the next tag directly follows the name offset. With a
  // length of -1 the step is 12 - 1 = 11, rounded up to 12, and reaches that same tag.
  struct fdt_property* reg = fdt_get_property_w(negative.bytes(),
                                         fdt_path_offset(negative.bytes(), "/m2"), "reg", nullptr);
  ASSERT_NE(reg, nullptr);
  reg->len = big_endian(-1u);
  // libfdt's full check still accepts this tree, so the answer below tests how the length is
  // handled, not a refusal of the tree.
  ASSERT_EQ(fdt_check_full(negative.bytes(), negative.size), 0);
  EXPECT_EQ(memory_start_from_tree(0x10000000, negative.bytes()), 0x80000000u);

  struct Damage {
    const char* what;
    // Must be a multiple of 4, as it is divided into a word index.
    uint32_t offset;  // header field, in bytes
    uint32_t value;
  };
  const Damage damages[] = {
      {"totalsize too small", 4, 40},
      {"structure block past the end", 8, 0x7ffffff0},
      {"strings block past the end", 12, 0x7ffffff0},
      {"unknown version", 20, 99},
      {"structure size past the end", 36, 0x7ffffff0},
  };
  for (const Damage& damage : damages) {
    // A fresh tree for each row, so that damages do not add up.
    Tree tree = compile(kOneBank);
    tree.words[damage.offset / 4] = big_endian(damage.value);
    const uint32_t answer = memory_start_from_tree(0x10000000, tree.bytes());
    // What libfdt can still read decides the answer; it never reads past
    // the tree and never invents a bank.
    EXPECT_TRUE(answer == 0x10000000u || answer == 0x80000000u || answer == 0x70000000u)
        << damage.what << ": " << std::hex << answer;
  }
}

// The check refuses what it cannot walk: a structure block it cannot read
// aligned, looping tags. Names outside the strings block libfdt reads
// around, and the reservation map it never reads.
class MemoryStartMalformed : public testing::TestWithParam<malformed_trees::Malformed> {};

// The guess 0x10000000 lies outside the board's bank, so finding the bank and falling back give
// different answers.
TEST_P(MemoryStartMalformed, RefusesWhatItWalks) {
  const auto tree = GetParam().make();
  EXPECT_EQ(memory_start_from_tree(0x10000000, tree.data()),
            GetParam().raw_finds_bank ? 0x80000000u : 0x10000000u);
}

// The guard's refusal test runs over the same table, so a new row there needs both its flags
// right: walks_end for that test, raw_finds_bank for this one.
INSTANTIATE_TEST_SUITE_P(Trees, MemoryStartMalformed,
                         testing::ValuesIn(malformed_trees::kMalformed),
                         [](const testing::TestParamInfo<malformed_trees::Malformed>& info) {
                           return info.param.name;
                         });

// Every version and block order finds the board's bank.
class MemoryStartSound : public testing::TestWithParam<sound_trees::Sound> {};

// The first guess is outside the bank and takes its base; the second lies inside [0x80000000,
// 0x90000000) and is kept, which also needs the size read correctly.
TEST_P(MemoryStartSound, FindsTheBank) {
  EXPECT_EQ(memory_start_from_tree(0x10000000, GetParam().tree.data()), 0x80000000u);
  EXPECT_EQ(memory_start_from_tree(0x88000000, GetParam().tree.data()), 0x88000000u);
}

// Four versions, two boards and five block orders make 40 trees. They are read while the tests are
// registered, so a missing file aborts the program before any test runs.
INSTANTIATE_TEST_SUITE_P(Layouts, MemoryStartSound, testing::ValuesIn(sound_trees::layouts()),
                         [](const testing::TestParamInfo<sound_trees::Sound>& info) {
                           return info.param.name;
                         });

// The counterpart to the malformed rows: most of them are this board with one change, and
// unchanged it yields its bank.
TEST(MemoryStartInput, SoundBoardFindsItsBank) {
  const auto tree = malformed_trees::assemble(malformed_trees::board());
  EXPECT_EQ(memory_start_from_tree(0x10000000, tree.data()), 0x80000000u);
}

TEST(RootCellCount, ValuesAndFallbacks) {
  // A count of 0 is returned as it stands, while a three-byte value, too short for a cell, counts
  // as 1 like an absent property.
  Tree tree = compile(root("#address-cells = <0>; #size-cells = [00 00 00];", ""));
  EXPECT_EQ(root_cell_count(tree.bytes(), "#address-cells"), 0u);
  EXPECT_EQ(root_cell_count(tree.bytes(), "#size-cells"), 1u);
  EXPECT_EQ(root_cell_count(tree.bytes(), "#absent-cells"), 1u);
  tree.words[0] = 0;  // no root without a header
  EXPECT_EQ(root_cell_count(tree.bytes(), "#address-cells"), 1u);
}

}  // namespace
