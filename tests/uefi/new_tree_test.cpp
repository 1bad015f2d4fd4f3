// The kernel's new device tree: the copy or the generated tree, /chosen,
// and the refusals of damaged sources, on the fake firmware, read back with
// libfdt.

#include "uefi/exit/new_tree.h"

#include <gtest/gtest.h>
#include <libfdt.h>
#include <string.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/startup/malformed_trees.h"
#include "tests/startup/sound_trees.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/entry.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake::FakeFirmware;

using Body = std::function<void(void* tree)>;
using Reservations = std::vector<std::pair<uint64_t, uint64_t>>;

// A tree from libfdt's sequential writer, in storage that ends with it, so
// that a read past the tree is a sanitizer error.
std::vector<uint32_t> make_tree(const Reservations& reserved, const Body& body,
                                size_t capacity = 1 << 16) {
  // libfdt's writer takes the reservations first, then fdt_finish_reservemap, then nodes. The body
  // runs with the root node open and may add properties and subnodes to it. Storage in uint32_t
  // words gives the tree its alignment.
  std::vector<uint32_t> words(capacity / 4);
  void* t = words.data();
  EXPECT_EQ(fdt_create(t, static_cast<int>(capacity)), 0);
  for (const auto& [address, size] : reserved) fdt_add_reservemap_entry(t, address, size);
  fdt_finish_reservemap(t);
  fdt_begin_node(t, "");
  fdt_property_string(t, "compatible", "tavro,test-board");
  fdt_property_u32(t, "#address-cells", 1);
  fdt_property_u32(t, "#size-cells", 1);
  body(t);
  fdt_end_node(t);
  EXPECT_EQ(fdt_finish(t), 0);
  // Copies out just the tree's own size, rounded up to words: 101 bytes take 26.
  return std::vector<uint32_t>(words.begin(), words.begin() + (fdt_totalsize(t) + 3) / 4);
}

// Device tree cells are big-endian, so be32(48) is the bytes 00 00 00 30.
std::string be32(uint32_t v) {
  const fdt32_t b = cpu_to_fdt32(v);
  return std::string(reinterpret_cast<const char*>(&b), 4);
}

std::string be64(uint64_t v) {
  const fdt64_t b = cpu_to_fdt64(v);
  return std::string(reinterpret_cast<const char*>(&b), 8);
}

uint64_t read_be64(const std::string& bytes) {
  fdt64_t b;
  // String data need not be aligned for a 64-bit read, hence the copy. The caller has to pass at
  // least 8 bytes.
  memcpy(&b, bytes.data(), 8);
  return fdt64_to_cpu(b);
}

// A missing node and a node without properties both give an empty map.
std::map<std::string, std::string> properties(const void* tree, const char* path) {
  std::map<std::string, std::string> out;
  const int node = fdt_path_offset(tree, path);
  if (node < 0) return out;
  int p;
  fdt_for_each_property_offset(p, tree, node) {
    const char* name;
    int length;
    const void* value = fdt_getprop_by_offset(tree, p, &name, &length);
    // Built with the length, so that zero bytes inside a value and at the end of a string are kept
    // and compared.
    out[name] = std::string(static_cast<const char*>(value), length);
  }
  return out;
}

std::set<std::string> names(const std::map<std::string, std::string>& props) {
  std::set<std::string> out;
  for (const auto& [name, _] : props) out.insert(name);
  return out;
}

// What the build writes to /chosen even with neither a command line nor an initial RAM disk.
const std::set<std::string> kUefiProperties = {
    "tavro,uefi-system-table", "tavro,uefi-mmap-start", "tavro,uefi-mmap-size",
    "tavro,uefi-mmap-desc-size", "tavro,uefi-mmap-desc-ver"};

constexpr uint32_t kUntouched = 0xdeadbeef;

// One boot on a fresh fake: memory for the tree and a runtime region.
struct Boot {
  Boot() {
    boot_options = BootOptions{};
    flat_runtime_mapping = 0;
    // 1024 pages are 4 MiB, enough for the 2 MiB that the tree takes. The memory is real, as the
    // tests read the tree back through its address.
    firmware.add_backed_region(1024);
    firmware.add_region(EfiRuntimeServicesData, 0x7f000000, 16, EFI_MEMORY_RUNTIME);
  }
  ~Boot() { boot_options = BootOptions{}; }
  EfiStatus build(const void* source, uint32_t size, const char* command_line = "",
                  uint64_t initrd_address = 0, uint64_t initrd_size = 0) {
    return build_tree_and_exit_boot_services(firmware.image_handle(), &tree_address,
                                             initrd_address, initrd_size, command_line, source,
                                             size);
  }
  const void* tree() const { return reinterpret_cast<const void*>(uintptr_t{tree_address}); }

  FakeFirmware firmware;
  uint32_t tree_address = kUntouched;
};

TEST(NewTree, GeneratedTreeHoldsTheRootCellsAndTheUefiPropertiesOnly) {
  Boot boot;
  ASSERT_EQ(boot.build(nullptr, 0), EFI_SUCCESS);
  const void* tree = boot.tree();
  ASSERT_EQ(fdt_check_header(tree), 0);
  EXPECT_EQ(properties(tree, "/"),
            (std::map<std::string, std::string>{{"#address-cells", be32(2)},
                                                {"#size-cells", be32(2)}}));
  const auto chosen = properties(tree, "/chosen");
  EXPECT_EQ(names(chosen), kUefiProperties);
  EXPECT_EQ(chosen.at("tavro,uefi-system-table"),
            be64(reinterpret_cast<uintptr_t>(boot.firmware.table())));
  EXPECT_EQ(fdt_num_mem_rsv(tree), 0);

  // Packed, in pages of its own below 4 GiB that stay allocated.
  EXPECT_EQ(fdt_totalsize(tree), fdt_off_dt_strings(tree) + fdt_size_dt_strings(tree));
  EXPECT_EQ(boot.firmware.allocated_pages().count(boot.tree_address), 1u);
  // 512 pages are 2 MiB: packing shrinks the size in the header, not the allocation.
  EXPECT_EQ(boot.firmware.allocated_pages().size(), 512u);
  EXPECT_TRUE(boot.firmware.exited());
  // Once exited, boot services may not be called, so the message and the memory map have to come
  // before.
  EXPECT_EQ(boot.firmware.calls_after_exit(), 0u);
  EXPECT_EQ(boot.firmware.console_utf8(), "EFI stub: Exiting boot services...\r\n");

  // The memory-map properties describe the map read last, which is held.
  const uint64_t map = read_be64(chosen.at("tavro,uefi-mmap-start"));
  const auto& pool = boot.firmware.pool_blocks();
  // The kernel reads the map through this address after the exit, so the build must not free it.
  ASSERT_EQ(pool.count(reinterpret_cast<void*>(map)), 1u);
  const uint32_t entries = static_cast<uint32_t>(boot.firmware.memory_map().size());
  // The default fake uses 48-byte descriptors, so the size is entries times 48, and the step is
  // written beside it.
  EXPECT_EQ(chosen.at("tavro,uefi-mmap-size"), be32(entries * 48));
  EXPECT_EQ(chosen.at("tavro,uefi-mmap-desc-size"), be32(48));
  EXPECT_EQ(chosen.at("tavro,uefi-mmap-desc-ver"), be32(EFI_MEMORY_DESCRIPTOR_VERSION));
  EXPECT_EQ(pool.size(), 2u);  // that map, and the copies for the runtime map
}

// Old values that differ from what the tests pass in, so that a kept property can be told from a
// rewritten one.
const Body kChosenSource = [](void* t) {
  fdt_begin_node(t, "memory@40000000");
  fdt_property_string(t, "device_type", "memory");
  fdt_property_u32(t, "reg", 0x40000000);
  fdt_end_node(t);
  fdt_begin_node(t, "chosen");
  fdt_property_string(t, "bootargs", "old args");
  fdt_property_u64(t, "tavro,initrd-start", 0x44000000);
  fdt_property_u64(t, "tavro,initrd-end", 0x44100000);
  fdt_property_string(t, "stdout-path", "serial0");
  fdt_property_u64(t, "tavro,uefi-mmap-size", 0);  // 8 bytes: gets the placeholder's 4
  fdt_end_node(t);
};

TEST(NewTree, SourcePropertiesKeptUnlessWrittenAndReplacedWithNewLengths) {
  const auto source = make_tree({{0x48000000, 0x1000}, {0x49000000, 0x2000}}, kChosenSource);
  // Makes sure that there are reservations to drop; otherwise the zero count below would prove
  // nothing.
  ASSERT_EQ(fdt_num_mem_rsv(source.data()), 2);
  {
    Boot boot;
    // An empty command line and a disk of size 0 leave the source's bootargs and disk range in
    // place. A source size of 0 is accepted as a length not given.
    ASSERT_EQ(boot.build(source.data(), 0), EFI_SUCCESS);
    const void* tree = boot.tree();
    EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    EXPECT_EQ(properties(tree, "/memory@40000000").at("reg"), be32(0x40000000));
    EXPECT_EQ(properties(tree, "/").at("compatible"), std::string("tavro,test-board\0", 17));
    const auto chosen = properties(tree, "/chosen");
    EXPECT_EQ(chosen.at("bootargs"), std::string("old args\0", 9));
    EXPECT_EQ(chosen.at("tavro,initrd-start"), be64(0x44000000));
    EXPECT_EQ(chosen.at("tavro,initrd-end"), be64(0x44100000));
    EXPECT_EQ(chosen.at("stdout-path"), std::string("serial0\0", 8));
    EXPECT_EQ(chosen.at("tavro,uefi-mmap-size").size(), 4u);
  }
  {
    Boot boot;
    const char* command_line = "console=ttyAMA0 quiet";
    ASSERT_EQ(boot.build(source.data(), static_cast<uint32_t>(source.size() * 4), command_line,
                         0x48000000, 0x123456),
              EFI_SUCCESS);
    const auto chosen = properties(boot.tree(), "/chosen");
    EXPECT_EQ(chosen.at("bootargs"), std::string(command_line, strlen(command_line) + 1));
    EXPECT_EQ(chosen.at("tavro,initrd-start"), be64(0x48000000));
    // The end is the first address past the disk: 0x48000000 + 0x123456.
    EXPECT_EQ(chosen.at("tavro,initrd-end"), be64(0x48123456));
    EXPECT_EQ(chosen.at("stdout-path"), std::string("serial0\0", 8));
  }
}

TEST(NewTree, SourceWithoutChosenGetsOneUnderTheRoot) {
  const auto source = make_tree({}, [](void* t) {
    fdt_begin_node(t, "soc");
    fdt_begin_node(t, "chosen");  // not the root's
    fdt_end_node(t);
    fdt_end_node(t);
  });
  Boot boot;
  // A null command line counts as none: bootargs is missing from the expected names.
  ASSERT_EQ(boot.build(source.data(), 0, nullptr, 0x50000000, 0x10), EFI_SUCCESS);
  const void* tree = boot.tree();
  std::set<std::string> expected = kUefiProperties;
  expected.insert({"tavro,initrd-start", "tavro,initrd-end"});
  EXPECT_EQ(names(properties(tree, "/chosen")), expected);
  // This node has the right name in the wrong place; a search by name alone would have put the
  // properties here.
  EXPECT_TRUE(properties(tree, "/soc/chosen").empty());
}

// A looping property length: the next tag's offset is the property's own.
std::vector<uint32_t> looping_tree() {
  auto tree = make_tree({}, [](void* t) {
    fdt_begin_node(t, "node");
    fdt_property_u32(t, "value", 1);
    fdt_end_node(t);
  });
  void* t = tree.data();
  const int property = fdt_first_property_offset(t, fdt_path_offset(t, "/node"));
  EXPECT_GE(property, 0);
  // The index is in words: a property is its tag, its length and its name offset, so + 1 is the
  // length. The next tag is looked for at property + 12 + length, and -12 cancels the step.
  tree[(fdt_off_dt_struct(t) + property) / 4 + 1] = cpu_to_fdt32(-12u);
  return tree;
}

// A property that the build writes, of length -4: libfdt's walk reads its
// name offset, 4, as a NOP and goes on, so the tree passes libfdt's full
// check, and libfdt's setprop refuses to resize it (FDT_ERR_BADOFFSET).
std::vector<uint32_t> negative_length_tree() {
  auto tree = make_tree({}, [](void* t) {
    fdt_begin_node(t, "chosen");
    fdt_property(t, "tavro,uefi-mmap-start", nullptr, 0);
    fdt_property(t, "abc", nullptr, 0);  // the last name added is the first in the block
    fdt_end_node(t);
  });
  void* t = tree.data();
  auto* property = fdt_get_property_w(t, fdt_path_offset(t, "/chosen"), "tavro,uefi-mmap-start",
                                      nullptr);
  // "abc" and its zero fill 4 bytes, so the longer name starts at offset 4, the value of the NOP
  // tag.
  EXPECT_EQ(fdt32_to_cpu(property->nameoff), uint32_t{FDT_NOP});
  // The next tag is now read at property + 12 - 4, which is the name offset's word.
  property->len = cpu_to_fdt32(-4u);
  EXPECT_EQ(fdt_check_full(t, fdt_totalsize(t)), 0);
  return tree;
}

// A source that leaves 2 MiB all but full: no room for /chosen.
std::vector<uint32_t> nearly_full_tree() {
  auto sized = [](size_t blob) {
    return make_tree({}, [blob](void* t) {
      std::vector<char> data(blob, 'x');
      fdt_property(t, "blob", data.data(), static_cast<int>(blob));
    }, 0x201000);
  };
  const size_t first = 0x200000 - 0x1000;
  // A first tree shows how much the rest takes up. The blob then grows by the difference to 2 MiB
  // - 32, cut to a multiple of 4 because property data is padded to 4 bytes. Between 32 and 35
  // bytes stay free.
  const uint32_t size = fdt_totalsize(sized(first).data());
  return sized(first + ((0x200000 - 32 - size) & ~3u));
}

struct Refusal {
  const char* name;
  std::function<std::vector<uint32_t>()> source;
  // Turns the tree's total size into the size argument, so that one case can pass 0 and another
  // one byte too few.
  std::function<uint32_t(uint32_t totalsize)> source_size;
  // Console text after the line about exiting boot services, which comes first in these cases.
  std::string messages;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const std::string kConstruct = "EFI stub: ERROR: Unable to construct new device tree.\r\n";
const std::string kBadHeader = "EFI stub: ERROR: Device Tree header not valid!\r\n";

std::vector<uint32_t> small_tree() { return make_tree({{0x1000, 0x1000}}, kChosenSource); }
uint32_t zero(uint32_t) { return 0; }

// A tree that fails the header check prints two lines; one that passes it but is too large, or
// cannot be edited, prints just the general one. 0x300000 claims 3 MiB, more than the 2 MiB set
// aside. Truncated passes a size one byte short of the header's.
const Refusal kRefusals[] = {
    {"BadMagic",
     [] {
       auto t = small_tree();
       t[0] = 0;
       return t;
     },
     zero, kBadHeader + kConstruct},
    {"LoopingTags", looping_tree, zero, kBadHeader + kConstruct},
    {"LoopingTagsWithTheirSize", looping_tree, [](uint32_t size) { return size; },
     kBadHeader + kConstruct},
    {"Truncated", small_tree, [](uint32_t size) { return size - 1; },
     "EFI stub: ERROR: Truncated device tree! foo!\r\n" + kConstruct},
    {"TotalsizeAbove2MiB",
     [] {
       auto t = small_tree();
       t[1] = cpu_to_fdt32(0x300000);
       return t;
     },
     zero, kConstruct},
    {"NoRoomForChosen", nearly_full_tree, zero, kConstruct},
    {"WrittenPropertyOfNegativeLength", negative_length_tree, zero, kConstruct},
};

class NewTreeRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(NewTreeRefusal, ReportsFreesAndFails) {
  const Refusal& r = GetParam();
  const auto source = r.source();
  Boot boot;
  const uint32_t size = r.source_size(fdt_totalsize(source.data()));
  EXPECT_EQ(boot.build(source.data(), size), EFI_LOAD_ERROR);
  EXPECT_EQ(boot.firmware.console_utf8(), "EFI stub: Exiting boot services...\r\n" + r.messages);
  EXPECT_EQ(boot.firmware.holdings(), "");
  EXPECT_EQ(boot.firmware.bad_frees(), 0u);
  // Boot services are still there, which is what lets the build give back its memory.
  EXPECT_FALSE(boot.firmware.exited());
  // The caller's variable still names the freed tree.
  EXPECT_NE(boot.tree_address, kUntouched);
  EXPECT_EQ(boot.firmware.calls("FreePages"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sources, NewTreeRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return info.param.name;
                         });

// Sources whose header passes but whose blocks libfdt cannot walk or copy
// soundly take the bad header's way out.
std::vector<Refusal> malformed_refusals() {
  std::vector<Refusal> out;
  for (const auto& m : malformed_trees::kMalformed) {
    // The tree is made when the test runs, not when the suite is registered; make is copied into
    // the lambda, so it does not refer to the loop variable.
    out.push_back({m.name, [make = m.make] { return make().words; }, zero,
                   kBadHeader + kConstruct});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Malformed, NewTreeRefusal, testing::ValuesIn(malformed_refusals()),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return info.param.name;
                         });

// Every version and block order that libfdt reads fully: from version 16
// the copy keeps the board and drops the reservations; below it libfdt's
// copy refuses the tree, which is no bad header.
class NewTreeSoundSource : public testing::TestWithParam<sound_trees::Sound> {};

TEST_P(NewTreeSoundSource, IsCopiedOrRefusedByTheCopy) {
  const auto& source = GetParam().tree;
  Boot boot;
  if (GetParam().version < 16) {
    EXPECT_EQ(boot.build(source.data(), source.size()), EFI_LOAD_ERROR);
    EXPECT_EQ(boot.firmware.console_utf8(), "EFI stub: Exiting boot services...\r\n" + kConstruct);
    EXPECT_EQ(boot.firmware.holdings(), "");
    return;
  }
  ASSERT_EQ(boot.build(source.data(), source.size()), EFI_SUCCESS)
      << boot.firmware.console_utf8();
  const void* tree = boot.tree();
  EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
  EXPECT_EQ(properties(tree, "/").at("compatible"), std::string("tavro,test-board\0", 17));
  EXPECT_EQ(properties(tree, "/memory@80000000").at("reg"),
            be32(0x80000000) + be32(0x10000000));
  EXPECT_EQ(properties(tree, "/chosen").at("tavro,ab"), be32(1));
}

INSTANTIATE_TEST_SUITE_P(Layouts, NewTreeSoundSource, testing::ValuesIn(sound_trees::layouts()),
                         [](const testing::TestParamInfo<sound_trees::Sound>& info) {
                           return info.param.name;
                         });

TEST(NewTree, SourceSizeZeroOrLargerThanTheTreeIsAccepted) {
  const auto source = small_tree();
  const uint32_t totalsize = fdt_totalsize(source.data());
  // The size is an upper bound for the tree: 100 bytes more are accepted, while one byte less is
  // the Truncated refusal.
  for (uint32_t size : {0u, totalsize, totalsize + 100}) {
    // New firmware for every round, as a successful build exits its boot services.
    Boot boot;
    EXPECT_EQ(boot.build(source.data(), size), EFI_SUCCESS) << size;
  }
}

TEST(NewTree, EarlyFailuresReleaseWhatWasTaken) {
  {
    Boot boot;
    // The first pool request is for the memory map, made before the exiting message, and its
    // status reaches the caller unchanged.
    boot.firmware.fail("AllocatePool", EFI_OUT_OF_RESOURCES, 1);
    EXPECT_EQ(boot.build(nullptr, 0), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(boot.firmware.console_utf8(),
              "EFI stub: ERROR: Unable to retrieve UEFI memory map.\r\n");
    EXPECT_EQ(boot.tree_address, kUntouched);
    EXPECT_EQ(boot.firmware.holdings(), "");
  }
  {
    Boot boot;
    boot.firmware.fail("AllocatePages", EFI_OUT_OF_RESOURCES);
    // Here the status is replaced by EFI_LOAD_ERROR, and no tree was allocated, so the address
    // stays untouched, unlike in the refusals above. The map read earlier has to be released.
    EXPECT_EQ(boot.build(nullptr, 0), EFI_LOAD_ERROR);
    EXPECT_EQ(boot.firmware.console_utf8(),
              "EFI stub: Exiting boot services...\r\n"
              "EFI stub: ERROR: Unable to allocate memory for new device tree.\r\n");
    EXPECT_EQ(boot.tree_address, kUntouched);
    EXPECT_EQ(boot.firmware.holdings(), "");
  }
}

}  // namespace
