// Files named after "dtb=" in the raw load options: the search, the names
// built from it, the joined block, and that every failure closes and frees
// what it holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/files/option_files.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake::FakeFirmware;
using fake::File;

constexpr Char16 DTB[] = u"dtb=";
constexpr uint32_t UNTOUCHED = 7;

std::vector<uint8_t> bytes(size_t count, uint8_t first) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i * 7);
  return out;
}

File file_of(std::vector<uint8_t> data) {
  File file;
  file.data = std::move(data);
  return file;
}

struct Result {
  EfiStatus status;
  uint32_t address = UNTOUCHED;
  uint32_t size = UNTOUCHED;
  std::vector<uint8_t> data;  // the block's bytes, read before it is freed
};

class OptionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boot_options = BootOptions{};
    region = firmware.add_backed_region(16);
  }

  // Loads, checks that nothing else is held, then frees the block.
  Result load(const std::u16string& options, uint32_t preferred = 0xffffffff,
              uint32_t absolute = 0xffffffff) {
    firmware.set_load_options(options);
    Result r;
    r.status = load_option_files(firmware.loaded_image(), DTB, 8, preferred, absolute,
                                 &r.address, &r.size);
    EXPECT_EQ(firmware.open_files(), 0u);
    EXPECT_TRUE(firmware.pool_blocks().empty());
    EXPECT_EQ(firmware.bad_frees(), 0u);
    if (r.status == EFI_SUCCESS && r.size != 0) {
      const uint8_t* block = reinterpret_cast<const uint8_t*>(uintptr_t{r.address});
      r.data.assign(block, block + r.size);
      EXPECT_EQ(firmware.allocated_pages().size(), (r.size + 4095) / 4096u);
      system_table->BootServices->FreePages(r.address, (r.size + 4095) / 4096);
    }
    EXPECT_TRUE(firmware.allocated_pages().empty());
    return r;
  }

  FakeFirmware firmware;
  uint64_t region = 0;
};

TEST_F(OptionFilesTest, NoOccurrenceLeavesTheFileSystemAlone) {
  firmware.add_file(u"a", file_of(bytes(10, 1)));
  for (const std::u16string options : {u"", u"console=ttyS0 ro", u"x dtb", u"a dtb="}) {
    const Result r = load(options);
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.size, 0u);
  }
  EXPECT_EQ(firmware.calls("HandleProtocol"), 0u);
  EXPECT_EQ(firmware.calls("Fs.OpenVolume"), 0u);
  EXPECT_EQ(firmware.console_utf8(), "");
}

TEST_F(OptionFilesTest, NullOutPointers) {
  firmware.set_load_options(u"dtb=a");
  uint32_t value = UNTOUCHED;
  const EfiLoadedImageProtocol* image = firmware.loaded_image();
  EXPECT_EQ(load_option_files(image, DTB, 8, ~0u, ~0u, nullptr, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_option_files(image, DTB, 8, ~0u, ~0u, &value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, UNTOUCHED);
  EXPECT_EQ(firmware.call_count(), 0u);
}

TEST_F(OptionFilesTest, FilesAreJoinedAndTheBlockGrowsByPages) {
  const std::vector<uint8_t> a = bytes(100, 1), b = bytes(5000, 2);
  firmware.add_file(u"a.dtb", file_of(a));
  firmware.add_file(u"b.dtb", file_of(b));
  const Result r = load(u"dtb=a.dtb dtb=b.dtb");
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 5100u);
  std::vector<uint8_t> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(r.data, joined);
  // One page for a, then two for both; the first page given back.
  EXPECT_EQ(firmware.calls("AllocatePages"), 2u);
  EXPECT_EQ(firmware.calls("FreePages"), 2u);  // the old page, then ours
  EXPECT_EQ(firmware.calls("Fs.OpenVolume"), 1u);

  // A file that fits into the pages already held needs no new block.
  firmware.clear_calls();
  firmware.add_file(u"c", file_of(bytes(3000, 3)));
  EXPECT_EQ(load(u"dtb=b.dtb dtb=c").size, 8000u);
  EXPECT_EQ(firmware.calls("AllocatePages"), 1u);
}

TEST(OptionFiles, NamesAfterTheOption) {
  boot_options = BootOptions{};
  struct Case {
    std::u16string options;
    std::vector<std::u16string> opened;
  };
  const std::u16string cut(255, u'n');
  const Case cases[] = {
      {u"dtb=/boot/x.dtb", {u"boot\\x.dtb"}},
      {u"dtb=\\/\\x", {u"x"}},
      {u"root=/dev/vda xdtb=a.dtb", {u"a.dtb"}},
      {u"dtb=a\rb\tc d", {u"a\rb\tc"}},
      {u"dtb=a\nb dtb=b", {u"a", u"b"}},
      {std::u16string(u"dtb=a\0dtb=b", 11), {u"a", u"b"}},
      {u"dtb= x", {u""}},
      {u"dtb=//", {u""}},
      {u"dtb=dtb=a", {u"dtb=a"}},
      {u"dtb=" + cut + u"dtb=b", {cut, u"b"}},
      {u"dtb=" + cut + u"xyz", {cut}},
  };
  for (const Case& c : cases) {
    FakeFirmware fw;
    fw.add_backed_region(16);
    fw.set_load_options(c.options);
    std::vector<uint8_t> expected;
    uint8_t tag = 1;
    for (const std::u16string& name : c.opened) {
      fw.add_file(name, file_of(bytes(10, tag)));
      const std::vector<uint8_t> data = bytes(10, tag++);
      expected.insert(expected.end(), data.begin(), data.end());
    }
    uint32_t address = 0, size = 0;
    ASSERT_EQ(load_option_files(fw.loaded_image(), DTB, 8, ~0u, ~0u, &address, &size),
              EFI_SUCCESS)
        << fake::to_utf8(c.options);
    const uint8_t* block = reinterpret_cast<const uint8_t*>(uintptr_t{address});
    EXPECT_EQ(std::vector<uint8_t>(block, block + size), expected) << fake::to_utf8(c.options);
    EXPECT_EQ(fw.calls("File.Open"), c.opened.size());
    EXPECT_EQ(fw.console_utf8(), "");
  }
}

TEST_F(OptionFilesTest, EmptyFilesAddNothing) {
  firmware.add_file(u"e", File{});
  firmware.add_file(u"a", file_of(bytes(100, 1)));
  Result r = load(u"dtb=e");
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.address, 0u);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(firmware.calls("AllocatePages"), 0u);
  EXPECT_EQ(firmware.calls("File.Read"), 0u);
  r = load(u"dtb=e dtb=a dtb=e");
  EXPECT_EQ(r.size, 100u);
  EXPECT_EQ(r.data, bytes(100, 1));
}

TEST_F(OptionFilesTest, PreferredCeilingFirstThenTheAbsoluteOne) {
  firmware.add_file(u"a", file_of(bytes(5000, 1)));
  const uint32_t preferred = static_cast<uint32_t>(region) + 8 * 4096 - 1;
  Result r = load(u"dtb=a", preferred, 0xffffffff);
  EXPECT_EQ(r.address, region + 6 * 4096);
  // Out of resources below the preferred ceiling: the absolute one.
  firmware.clear_calls();
  firmware.fail("AllocatePages", EFI_OUT_OF_RESOURCES, 1);
  r = load(u"dtb=a", preferred, 0xffffffff);
  EXPECT_EQ(r.address, region + 14 * 4096);
  // Any other failure is final.
  firmware.clear_failures();
  firmware.clear_calls();
  firmware.fail("AllocatePages", EFI_NOT_FOUND, 1);
  EXPECT_EQ(load(u"dtb=a", preferred, 0xffffffff).status, EFI_NOT_FOUND);
  EXPECT_EQ(firmware.calls("AllocatePages"), 1u);
  // A preferred ceiling that is not lower is not tried.
  firmware.clear_failures();
  r = load(u"dtb=a", preferred, preferred);
  EXPECT_EQ(r.address, region + 6 * 4096);
}

// Two files so that a failure on the second has a block to free: after a
// (100 bytes, one page) comes b (5000 bytes, two pages).
TEST_F(OptionFilesTest, EveryFailureClosesAndFrees) {
  struct Case {
    const char* service;
    unsigned nth;
    const char* message;
  };
  const Case cases[] = {
      {"HandleProtocol", 1, "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
      {"Fs.OpenVolume", 1, "EFI stub: ERROR: Failed to open volume\r\n"},
      {"File.Open", 1, "EFI stub: ERROR: Failed to open file: a\r\n"},
      {"File.Open", 2, "EFI stub: ERROR: Failed to open file: b\r\n"},
      {"File.GetInfo", 1, "EFI stub: ERROR: Failed to get file info\r\n"},
      {"File.GetInfo", 2, "EFI stub: ERROR: Failed to get file info\r\n"},
      {"AllocatePages", 1, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
      {"AllocatePages", 2, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
      {"File.Read", 1, "EFI stub: ERROR: Failed to read file\r\n"},
      {"File.Read", 2, "EFI stub: ERROR: Failed to read file\r\n"},
  };
  firmware.add_file(u"a", file_of(bytes(100, 1)));
  firmware.add_file(u"b", file_of(bytes(5000, 2)));
  for (const Case& c : cases) {
    firmware.clear_failures();
    firmware.clear_calls();
    firmware.clear_console();
    firmware.fail(c.service, EFI_DEVICE_ERROR, c.nth);
    const Result r = load(u"dtb=a dtb=b");
    const std::string where = std::string(c.service) + " " + std::to_string(c.nth);
    EXPECT_EQ(r.status, EFI_DEVICE_ERROR) << where;
    EXPECT_EQ(r.address, UNTOUCHED) << where;
    EXPECT_EQ(r.size, UNTOUCHED) << where;
    EXPECT_EQ(firmware.console_utf8(), c.message) << where;
    EXPECT_EQ(firmware.holdings(), "") << where;
  }
}

TEST_F(OptionFilesTest, VolumeOpenedWithoutARootIsAFailedOpen) {
  firmware.add_file(u"a", file_of(bytes(100, 1)));
  firmware.open_volume_gives_no_root = true;
  const Result r = load(u"dtb=a");
  EXPECT_EQ(r.status, EFI_LOAD_ERROR);
  EXPECT_EQ(r.address, UNTOUCHED);
  EXPECT_EQ(r.size, UNTOUCHED);
  EXPECT_EQ(firmware.console_utf8(), "EFI stub: ERROR: Failed to open volume\r\n");
  EXPECT_EQ(firmware.calls("File.Open"), 0u);
  EXPECT_EQ(firmware.holdings(), "");
}

// A folder's records are no file: it is refused before any Read, after a
// file before it that already holds a block.
TEST_F(OptionFilesTest, FolderIsAFileThatCannotBeRead) {
  firmware.add_file(u"a", file_of(bytes(100, 1)));
  File folder = file_of(bytes(4096, 2));
  folder.directory = true;
  firmware.add_file(u"sub", folder);
  const Result r = load(u"dtb=a dtb=sub");
  EXPECT_EQ(r.status, EFI_LOAD_ERROR);
  EXPECT_EQ(r.size, UNTOUCHED);
  EXPECT_EQ(firmware.console_utf8(), "EFI stub: ERROR: Failed to read file\r\n");
  EXPECT_EQ(firmware.calls("File.Read"), 1u);  // a's only
  EXPECT_EQ(firmware.calls("AllocatePages"), 1u);
  EXPECT_EQ(firmware.holdings(), "");
}

TEST_F(OptionFilesTest, FilesThatAreNotWhatGetInfoSays) {
  // Short reads are read on to the end.
  File slow = file_of(bytes(5000, 1));
  slow.max_read = 7;
  firmware.add_file(u"slow", slow);
  Result r = load(u"dtb=slow");
  EXPECT_EQ(r.data, bytes(5000, 1));

  // GetInfo that writes the fixed part and no name: the name is not used.
  File nameless = file_of(bytes(300, 10));
  nameless.info_size = offsetof(EfiFileInfo, FileName);
  firmware.add_file(u"nameless", nameless);
  r = load(u"dtb=nameless");
  EXPECT_EQ(r.data, bytes(300, 10));

  // Grown after GetInfo: only the size it gave is read.
  File grown = file_of(bytes(300, 2));
  grown.reported_size = 200;
  firmware.add_file(u"grown", grown);
  r = load(u"dtb=grown");
  EXPECT_EQ(r.data, bytes(200, 2));

  struct Case {
    const char16_t* options;
    EfiStatus status;
    const char* message;
  };
  File shrunk = file_of(bytes(100, 3));
  shrunk.reported_size = 150;  // the Read after 100 bytes brings nothing
  firmware.add_file(u"shrunk", shrunk);
  File overstated = file_of(bytes(100, 4));
  overstated.read_overstates = 1;
  firmware.add_file(u"overstated", overstated);
  File huge = file_of(bytes(100, 5));
  huge.reported_size = (uint64_t{1} << 32) + 100;
  firmware.add_file(u"huge", huge);
  File big = file_of(bytes(100, 6));
  big.reported_size = 0xffffff00;
  firmware.add_file(u"big", big);
  // Added to the 100 bytes before it, this size wraps to 99 in 64 bits.
  File wrapping = file_of(bytes(100, 8));
  wrapping.reported_size = UINT64_MAX;
  firmware.add_file(u"wrapping", wrapping);
  // One byte short of the record's fixed part: the firmware vouches for no
  // Attribute, whatever the buffer holds.
  File short_info = file_of(bytes(100, 9));
  short_info.info_size = offsetof(EfiFileInfo, FileName) - 1;
  firmware.add_file(u"short", short_info);
  const Case cases[] = {
      {u"dtb=a dtb=shrunk", EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
      {u"dtb=a dtb=short", EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to get file info\r\n"},
      {u"dtb=overstated", EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
      {u"dtb=a dtb=huge", EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
      {u"dtb=a dtb=big", EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
      {u"dtb=a dtb=wrapping", EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
  };
  firmware.add_file(u"a", file_of(bytes(100, 7)));
  for (const Case& c : cases) {
    firmware.clear_console();
    firmware.clear_calls();
    r = load(c.options);
    EXPECT_EQ(r.status, c.status) << fake::to_utf8(c.options);
    EXPECT_EQ(r.size, UNTOUCHED);
    EXPECT_EQ(firmware.console_utf8(), c.message) << fake::to_utf8(c.options);
    EXPECT_EQ(firmware.holdings(), "") << fake::to_utf8(c.options);
    EXPECT_LE(firmware.calls("File.Read"), 3u);
  }
}

}  // namespace
