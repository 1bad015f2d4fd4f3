// The ProcessorTable as it lies in the linked image: every ID resolves to
// the row and routines the table promises, and the table needs no
// run-time adjustment.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "startup/cache/processor_table.h"

namespace {

using tavro::CacheSlot;
using tavro::ProcessorTableRow;

// Just enough of a 32-bit little-endian ELF reader: symbols, and bytes at
// a link address.
class LinkedImage {
 public:
  explicit LinkedImage(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), {});
    if (bytes_.size() < sizeof(Elf32_Ehdr)) return;
    const auto& header = at<Elf32_Ehdr>(0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32)
      return;
    for (unsigned i = 0; i < header.e_shnum; ++i)
      sections_.push_back(at<Elf32_Shdr>(header.e_shoff + i * header.e_shentsize));
    for (const auto& section : sections_) {
      if (section.sh_type != SHT_SYMTAB) continue;
      const auto& strings = sections_.at(section.sh_link);
      for (uint32_t offset = 0; offset < section.sh_size; offset += sizeof(Elf32_Sym)) {
        const auto& symbol = at<Elf32_Sym>(section.sh_offset + offset);
        std::string name = &bytes_.at(strings.sh_offset + symbol.st_name);
        symbols_[name] = symbol;
        if (ELF32_ST_TYPE(symbol.st_info) == STT_FUNC) functions_[symbol.st_value] = name;
      }
    }
  }

  bool loaded() const { return !symbols_.empty(); }

  std::optional<Elf32_Sym> symbol(const std::string& name) const {
    auto found = symbols_.find(name);
    if (found == symbols_.end()) return std::nullopt;
    return found->second;
  }

  // The function that starts exactly at address, or "" when none does.
  std::string function_at(uint32_t address) const {
    auto found = functions_.find(address);
    return found == functions_.end() ? "" : found->second;
  }

  template <typename T>
  T read(uint32_t address) const {
    for (const auto& section : sections_) {
      if (section.sh_type == SHT_PROGBITS && address >= section.sh_addr &&
          address + sizeof(T) <= section.sh_addr + section.sh_size)
        return at<T>(section.sh_offset + (address - section.sh_addr));
    }
    ADD_FAILURE() << "no bytes at " << std::hex << address;
    return T{};
  }

  // Relocations of a given type that the link left applying inside
  // [begin, end) (the image is linked with its relocations kept).
  int relocations_within(uint32_t begin, uint32_t end, uint32_t type) const {
    int count = 0;
    for (const auto& section : sections_) {
      if (section.sh_type != SHT_REL) continue;
      for (uint32_t offset = 0; offset < section.sh_size; offset += sizeof(Elf32_Rel)) {
        const auto& relocation = at<Elf32_Rel>(section.sh_offset + offset);
        count += ELF32_R_TYPE(relocation.r_info) == type && relocation.r_offset >= begin &&
                 relocation.r_offset < end;
      }
    }
    return count;
  }

 private:
  template <typename T>
  const T& at(size_t offset) const {
    if (offset + sizeof(T) > bytes_.size()) throw std::out_of_range("ELF file too short");
    return *reinterpret_cast<const T*>(bytes_.data() + offset);
  }

  std::vector<char> bytes_;
  std::vector<Elf32_Shdr> sections_;
  std::map<std::string, Elf32_Sym> symbols_;
  std::map<uint32_t, std::string> functions_;
};

struct Resolved {
  int row;  // from 1
  std::string caches_on, caches_off, flush;
};

class ProcessorTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(image_.loaded()) << "cannot read " << IMAGE_ELF;
    auto table = image_.symbol("ProcessorTable");
    ASSERT_TRUE(table);
    table_ = table->st_value;
    size_ = table->st_size;
  }

  ProcessorTableRow row(int index) const {
    return image_.read<ProcessorTableRow>(table_ + index * PROCESSOR_ROW_SIZE);
  }

  // The routine a slot names: "" for an empty slot, "?" when the offset
  // leads to no function.
  std::string routine(int index, CacheSlot slot) const {
    const uint32_t slot_address = table_ + index * PROCESSOR_ROW_SIZE + static_cast<uint32_t>(slot);
    const int32_t offset = image_.read<int32_t>(slot_address);
    if (offset == 0) return "";
    std::string name = image_.function_at(slot_address + offset);
    return name.empty() ? "?" : name;
  }

  // The dispatcher's search: the first row that matches.
  Resolved resolve(uint32_t midr) const {
    for (int index = 0; index < int{PROCESSOR_TABLE_ROWS}; ++index) {
      if (row(index).matches(midr))
        return {index + 1, routine(index, CacheSlot::caches_on),
                routine(index, CacheSlot::caches_off), routine(index, CacheSlot::flush)};
    }
    return {0, "", "", ""};
  }

  LinkedImage image_{IMAGE_ELF};
  uint32_t table_ = 0;
  uint32_t size_ = 0;
};

TEST_F(ProcessorTableTest, HasNineteenRowsEndingInACatchAll) {
  EXPECT_EQ(size_, PROCESSOR_TABLE_ROWS * PROCESSOR_ROW_SIZE);
  EXPECT_EQ(row(PROCESSOR_TABLE_ROWS - 1).id, 0u);
  EXPECT_EQ(row(PROCESSOR_TABLE_ROWS - 1).mask, 0u);
}

TEST_F(ProcessorTableTest, EverySlotNamesARoutineOrIsEmpty) {
  for (int index = 0; index < int{PROCESSOR_TABLE_ROWS}; ++index) {
    for (CacheSlot slot : {CacheSlot::caches_on, CacheSlot::caches_off, CacheSlot::flush})
      EXPECT_NE(routine(index, slot), "?") << "row " << index + 1;
  }
}

TEST_F(ProcessorTableTest, NeedsNoAbsoluteRelocation) {
  // The slots that reach the cache-on routines in the other section were
  // linked as PC-relative words; none is an absolute address.
  EXPECT_GT(image_.relocations_within(table_, table_ + size_, R_ARM_REL32), 0);
  EXPECT_EQ(image_.relocations_within(table_, table_ + size_, R_ARM_ABS32), 0);
}

struct Case {
  uint32_t midr;
  int row;
  const char* caches_on;
  const char* caches_off;
  const char* flush;
};

// Processor IDs against the row and routines that they must reach: the
// shadowing and field cases, and the CPUs that the QEMU boots use.
const Case cases[] = {
    {0x41069265, 6, "caches_on_v4", "caches_off_v4", "flush_test_clean"},  // before row 16
    {0x56056901, 10, "caches_on_v4", "caches_off_v4", "flush_by_reading"},
    {0x56158121, 11, "caches_on_v4", "caches_off_v4", "flush_test_clean"},
    {0x56052001, 12, "caches_on_v4", "caches_off_v4", "flush_test_clean"},
    {0x69052001, 15, "caches_on_v4", "caches_off_v4", "flush_by_reading"},
    {0x4107a000, 19, "", "", ""},  // ARMv6, part 0xa00: no row
    {0x69042001, 19, "", "", ""},  // architecture 0x4: no row
    {0x41049400, 5, "caches_on_protection_split", "caches_off_protection_split",
     "flush_protection_split"},  // architecture not compared
    {0x560f7010, 7, "", "", ""},  // 0x7 in bits 15:12 stops at row 7
    {0x41560600, 1, "", "", ""},  // bits 15:12 = 0
    {0x41007100, 2, "", "", ""},  // ARMv3
    {0x41807200, 3, "caches_on_v4", "caches_off_v4", ""},
    {0x41007400, 4, "caches_on_protection_unified", "caches_off_protection_unified",
     "flush_protection_unified"},
    {0x4401a11b, 8, "caches_on_v4", "caches_off_v4", "flush_by_reading"},  // SA-1100
    {0x6901b115, 9, "caches_on_v4", "caches_off_v4", "flush_by_reading"},
    {0x66015261, 13, "caches_on_v4_invalidate_first", "caches_off_v4", "flush_whole_data_cache"},
    {0x66015260, 19, "", "", ""},  // bit 0 clear
    {0x54029252, 14, "caches_on_v4", "caches_off_v4", "flush_by_reading"},  // TI925T
    {0x69052d00, 15, "caches_on_v4", "caches_off_v4", "flush_by_reading"},  // PXA255
    {0x4106a262, 16, "caches_on_v4", "caches_off_v4", "flush_test_clean"},  // ARM1026
    {0x41059461, 5, "caches_on_protection_split", "caches_off_protection_split",
     "flush_protection_split"},                                         // ARM946
    {0x4117b363, 17, "caches_on_v6", "caches_off_v4", "flush_v6"},      // ARM1136
    {0x410fb767, 18, "caches_on_v7", "caches_off_v7", "flush_v7"},      // ARM1176
    {0x414fc0f0, 18, "caches_on_v7", "caches_off_v7", "flush_v7"},      // Cortex-A15
};

TEST_F(ProcessorTableTest, IdsResolveToTheirRowsAndRoutines) {
  for (const Case& c : cases) {
    Resolved got = resolve(c.midr);
    EXPECT_EQ(got.row, c.row) << std::hex << c.midr;
    EXPECT_EQ(got.caches_on, c.caches_on) << std::hex << c.midr;
    EXPECT_EQ(got.caches_off, c.caches_off) << std::hex << c.midr;
    EXPECT_EQ(got.flush, c.flush) << std::hex << c.midr;
  }
}

}  // namespace
