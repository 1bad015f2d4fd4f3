// Leaving boot services: the retry, the memory-map callback, the packed
// runtime map and SetVirtualAddressMap, on the fake firmware.

#include "uefi/exit/exit_boot_services.h"

#include <gtest/gtest.h>
#include <libfdt.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/entry.h"
#include "uefi/exit/new_tree.h"
#include "uefi/pci/pci_dma.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake::FakeFirmware;

void reset_globals() {
  boot_options = BootOptions{};
  flat_runtime_mapping = 0;
  runtime_virtual_base = 0x20000000;
}

constexpr uint64_t kUntouchedVirtual = 0x1111;

// A map as firmware writes it, with descriptors of the given size whose
// bytes past the standard fields are a pattern, so copies are seen whole.
struct Map {
  explicit Map(uint32_t descriptor_size) : descriptor_size(descriptor_size) {}
  void add(uint64_t start, uint64_t pages, bool runtime = true) {
    const size_t at = bytes.size();
    bytes.resize(at + descriptor_size, static_cast<uint8_t>(0xC0 + count()));
    EfiMemoryDescriptor d{};
    d.Type = runtime ? EfiRuntimeServicesData : EfiBootServicesData;
    d.PhysicalStart = start;
    d.VirtualStart = kUntouchedVirtual;
    d.NumberOfPages = pages;
    d.Attribute = runtime ? EFI_MEMORY_RUNTIME | 0xf : 0xf;
    memcpy(bytes.data() + at, &d, sizeof d);
  }
  size_t count() const { return bytes.size() / descriptor_size; }
  EfiMemoryDescriptor* data() { return reinterpret_cast<EfiMemoryDescriptor*>(bytes.data()); }
  EfiMemoryDescriptor at(size_t i) const {
    EfiMemoryDescriptor d;
    memcpy(&d, bytes.data() + i * descriptor_size, sizeof d);
    return d;
  }
  uint32_t descriptor_size;
  std::vector<uint8_t> bytes;
};

class RuntimeMap : public testing::Test {
 protected:
  RuntimeMap() { reset_globals(); }
  ~RuntimeMap() override { reset_globals(); }

  // Runs the assignment with an exactly sized copies buffer.
  bool assign(Map& map, size_t room, std::vector<uint8_t>* copies, uint32_t* count) {
    copies->assign(room * map.descriptor_size, 0x5A);
    return assign_runtime_virtual_addresses(map.data(), map.bytes.size(), map.descriptor_size,
                                            copies->data(), copies->size(), count);
  }
};

TEST_F(RuntimeMap, PacksRegionsFromTheBaseAsInTheWorkedExample) {
  Map map(48);
  map.add(0x80012000, 3);
  map.add(0x40000000, 0x1000, false);
  map.add(0x90200000, 1024);
  map.add(0x9FFF0000, 16);
  map.add(0xBFE51000, 2);
  std::vector<uint8_t> copies;
  uint32_t count = 0;
  ASSERT_TRUE(assign(map, 5, &copies, &count));
  const uint64_t expected[] = {0x20002000, kUntouchedVirtual, 0x20200000, 0x20600000, 0x20611000};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(map.at(i).VirtualStart, expected[i]) << i;
  ASSERT_EQ(count, 4u);
  // Whole descriptors, in map order, with their new VirtualStart.
  const size_t runtime[] = {0, 2, 3, 4};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(memcmp(copies.data() + i * 48, map.bytes.data() + runtime[i] * 48, 48), 0) << i;
  }
  EXPECT_EQ(copies[4 * 48], 0x5A);  // nothing past the copies
  EXPECT_EQ(runtime_virtual_base, 0x20000000u);

  // Every call starts again from the base.
  count = 0;
  ASSERT_TRUE(assign(map, 5, &copies, &count));
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(map.at(i).VirtualStart, expected[i]) << i;
}

TEST_F(RuntimeMap, LargeAlignmentOnlyForLargeRegionsOnA2MiBBoundary) {
  struct Case {
    uint64_t start, pages, virtual_start;
  };
  // Each after a first region that leaves the base at 0x20005000.
  const Case cases[] = {
      {0x90000000, 256, 0x20010000},   // on 2 MiB, 1 MiB long
      {0x90010000, 1024, 0x20010000},  // 4 MiB long, off 2 MiB
      {0x90200000, 512, 0x20200000},   // exactly 2 MiB on 2 MiB
      {0x90208800, 1, 0x20018800},     // not even page aligned: offset kept
  };
  for (const Case& c : cases) {
    Map map(40);
    map.add(0x80012000, 3);
    map.add(c.start, c.pages);
    std::vector<uint8_t> copies;
    uint32_t count = 0;
    ASSERT_TRUE(assign(map, 2, &copies, &count));
    EXPECT_EQ(map.at(1).VirtualStart, c.virtual_start) << std::hex << c.start;
  }

  runtime_virtual_base = 0x30000001;
  Map map(40);
  map.add(0x80000000, 1);
  std::vector<uint8_t> copies;
  uint32_t count = 0;
  ASSERT_TRUE(assign(map, 1, &copies, &count));
  EXPECT_EQ(map.at(0).VirtualStart, 0x30010000u);
}

TEST_F(RuntimeMap, NovamapAndFlatMappingKeepPhysicalAddresses) {
  for (const bool novamap : {true, false}) {
    boot_options.novamap = novamap;
    flat_runtime_mapping = 1;
    Map map(48);
    map.add(0x80012000, 3);
    map.add(0x40000000, 16, false);
    map.add(0x90200000, 1024);
    std::vector<uint8_t> copies;
    uint32_t count = 0;
    ASSERT_TRUE(assign(map, 3, &copies, &count));
    EXPECT_EQ(map.at(0).VirtualStart, 0x80012000u);
    EXPECT_EQ(map.at(1).VirtualStart, kUntouchedVirtual);
    EXPECT_EQ(map.at(2).VirtualStart, 0x90200000u);
    EXPECT_EQ(count, novamap ? 0u : 2u);
    if (novamap) {
      EXPECT_EQ(copies, std::vector<uint8_t>(3 * 48, 0x5A));
    } else {
      EXPECT_EQ(memcmp(copies.data() + 48, map.bytes.data() + 2 * 48, 48), 0);
    }
  }
}

TEST_F(RuntimeMap, NoRuntimeRegionsAndNoRoomForAnotherCopy) {
  Map plain(48);
  plain.add(0x40000000, 16, false);
  std::vector<uint8_t> copies;
  uint32_t count = 0;
  EXPECT_TRUE(assign(plain, 0, &copies, &count));
  EXPECT_EQ(count, 0u);

  // Room for two copies, three runtime regions: the third is not copied
  // (the exactly sized buffer makes a write past it a sanitizer error).
  Map map(48);
  map.add(0x80000000, 1);
  map.add(0x81000000, 1);
  map.add(0x82000000, 1);
  EXPECT_FALSE(assign(map, 2, &copies, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(map.at(2).VirtualStart, kUntouchedVirtual);
}

// A fake with memory for the tree and the exit routine's state around it.
class Exit : public testing::Test {
 protected:
  Exit() {
    reset_globals();
    firmware.add_backed_region(1024);
    firmware.add_region(EfiRuntimeServicesCode, 0x7f000000, 16, EFI_MEMORY_RUNTIME);
    firmware.add_region(EfiRuntimeServicesData, 0x7f210000, 3, EFI_MEMORY_RUNTIME);
  }
  ~Exit() override { reset_globals(); }

  EfiStatus build() {
    return build_tree_and_exit_boot_services(firmware.image_handle(), &tree_address, 0, 0, "",
                                             nullptr, 0);
  }
  const void* tree() const { return reinterpret_cast<const void*>(uintptr_t{tree_address}); }
  uint32_t chosen_u32(const char* name) const {
    const void* value = fdt_getprop(tree(), fdt_path_offset(tree(), "/chosen"), name, nullptr);
    return fdt32_to_cpu(*static_cast<const fdt32_t*>(value));
  }
  // The map the kernel sees, from the tree's properties.
  Map final_map() const {
    const void* value =
        fdt_getprop(tree(), fdt_path_offset(tree(), "/chosen"), "tavro,uefi-mmap-start", nullptr);
    fdt64_t address;
    memcpy(&address, value, 8);
    Map map(chosen_u32("tavro,uefi-mmap-desc-size"));
    const auto* bytes =
        reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(fdt64_to_cpu(address)));
    map.bytes.assign(bytes, bytes + chosen_u32("tavro,uefi-mmap-size"));
    return map;
  }
  std::vector<size_t> runtime_indices(const Map& map) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < map.count(); ++i) {
      if (map.at(i).Attribute & EFI_MEMORY_RUNTIME) out.push_back(i);
    }
    return out;
  }
  std::string console() const { return firmware.console_utf8(); }

  FakeFirmware firmware;
  uint32_t tree_address = 0;
};

const std::string kExiting = "EFI stub: Exiting boot services...\r\n";
const std::string kExitFailed = "EFI stub: ERROR: Exit boot services failed.\r\n";

TEST_F(Exit, RefusedKeyOnceReadsTheMapAgainIntoTheSameBuffer) {
  unsigned exits = 0;
  firmware.before_call = [&](const std::string& service, unsigned) {
    if (service == "ExitBootServices" && ++exits == 1) {
      firmware.add_region(EfiRuntimeServicesData, 0x7f400000, 2, EFI_MEMORY_RUNTIME);
    }
  };
  ASSERT_EQ(build(), EFI_SUCCESS);
  EXPECT_EQ(firmware.calls("ExitBootServices"), 2u);
  EXPECT_EQ(firmware.calls("GetMemoryMap"), 3u);  // first read, exit read, re-read
  EXPECT_EQ(console(), kExiting);

  const Map map = final_map();
  EXPECT_EQ(map.count(), firmware.memory_map().size());
  EXPECT_EQ(map.at(map.count() - 1).PhysicalStart, 0x7f400000u);
  EXPECT_EQ(chosen_u32("tavro,uefi-mmap-desc-size"), 48u);

  // SetVirtualAddressMap got exactly the re-read map's runtime descriptors.
  ASSERT_EQ(firmware.virtual_map_calls().size(), 1u);
  const fake::VirtualMapCall& call = firmware.virtual_map_calls()[0];
  const auto runtime = runtime_indices(map);
  ASSERT_EQ(runtime.size(), 3u);
  EXPECT_EQ(call.map_size, 3u * 48);
  EXPECT_EQ(call.descriptor_size, 48u);
  EXPECT_EQ(call.descriptor_version, EFI_MEMORY_DESCRIPTOR_VERSION);
  ASSERT_EQ(call.descriptors.size(), 3u * 48);
  for (size_t i = 0; i < runtime.size(); ++i) {
    EXPECT_EQ(memcmp(call.descriptors.data() + i * 48, map.bytes.data() + runtime[i] * 48, 48), 0);
  }
  EXPECT_EQ(map.at(runtime[0]).VirtualStart, 0x20000000u);
  EXPECT_EQ(map.at(runtime[1]).VirtualStart, 0x20010000u);
  EXPECT_EQ(map.at(runtime[2]).VirtualStart, 0x20020000u);
  EXPECT_EQ(firmware.calls_after_exit(), 0u);
}

TEST_F(Exit, FailuresAfterTheTreeReleaseTreeAndFirstBuffer) {
  struct Case {
    const char* name;
    std::function<void(FakeFirmware&)> setup;
    size_t pool_blocks_left;  // the exit routine's own map, where it keeps it
  };
  const Case cases[] = {
      {"ExitReadFails", [](FakeFirmware& f) { f.fail("AllocatePool", EFI_OUT_OF_RESOURCES, 2); },
       0},
      {"OtherStatusIsNotRetried",
       [](FakeFirmware& f) { f.fail("ExitBootServices", EFI_DEVICE_ERROR, 1); }, 1},
      {"KeyRefusedTwice",
       [](FakeFirmware& f) {
         f.before_call = [&f](const std::string& service, unsigned) {
           if (service == "ExitBootServices") f.change_map();
         };
       },
       1},
      {"ReReadFails",
       [](FakeFirmware& f) {
         f.before_call = [&f](const std::string& service, unsigned) {
           if (service == "ExitBootServices") f.change_map();
         };
         f.fail("GetMemoryMap", EFI_DEVICE_ERROR, 3);
       },
       1},
      {"ExitReadLargerThanItsBuffer",
       [](FakeFirmware& f) {
         f.before_call = [&f](const std::string& service, unsigned) {
           if (service == "GetMemoryMap" && f.calls(service) == 2) f.map_size_overstates = 0x10000;
         };
       },
       0},
      {"ReReadLargerThanItsBuffer",
       [](FakeFirmware& f) {
         f.before_call = [&f](const std::string& service, unsigned) {
           if (service != "ExitBootServices") return;
           f.change_map();
           f.map_size_overstates = 0x10000;
         };
       },
       1},
      {"MapOutgrowsItsBufferBeforeTheRetry",
       [](FakeFirmware& f) {
         f.before_call = [&f](const std::string& service, unsigned) {
           if (service != "ExitBootServices" || f.calls("ExitBootServices") != 1) return;
           for (int i = 0; i < 40; ++i) f.add_region(EfiBootServicesData, 0x70000000 + i * 0x1000, 1);
         };
       },
       1},
  };
  for (const Case& c : cases) {
    FakeFirmware& f = firmware;
    f.clear_failures();
    f.clear_calls();
    f.before_call = nullptr;
    f.map_size_overstates = 0;
    f.clear_console();
    c.setup(f);
    tree_address = 0;
    EXPECT_EQ(build(), EFI_LOAD_ERROR) << c.name;
    f.before_call = nullptr;
    EXPECT_EQ(console(), kExiting + kExitFailed) << c.name;
    EXPECT_TRUE(f.allocated_pages().empty()) << c.name;
    EXPECT_EQ(f.pool_blocks().size(), c.pool_blocks_left) << c.name;
    EXPECT_EQ(f.bad_frees(), 0u) << c.name;
    EXPECT_FALSE(f.exited()) << c.name;
    EXPECT_TRUE(f.virtual_map_calls().empty()) << c.name;
    for (const auto& [block, _] : std::map<void*, fake::PoolBlock>(f.pool_blocks())) {
      f.table()->BootServices->FreePool(block);
    }
  }
}

// The copies buffer holds as many descriptors as the first map had, plus
// eight: a map that gains more runtime regions before the exit fails the
// callback instead of overrunning it.
TEST_F(Exit, MoreRuntimeRegionsThanTheCopiesHoldFailTheExitCleanly) {
  firmware.before_call = [&](const std::string& service, unsigned) {
    if (service != "AllocatePages") return;
    for (int i = 0; i < 40; ++i) {
      firmware.add_region(EfiRuntimeServicesData, 0x60000000 + i * 0x10000, 1, EFI_MEMORY_RUNTIME);
    }
  };
  EXPECT_EQ(build(), EFI_LOAD_ERROR);
  firmware.before_call = nullptr;
  EXPECT_EQ(console(), kExiting + kExitFailed);
  EXPECT_EQ(firmware.calls("ExitBootServices"), 0u);
  EXPECT_EQ(firmware.holdings(), "");
}

TEST_F(Exit, NovamapSkipsTheVirtualMap) {
  boot_options.novamap = 1;
  ASSERT_EQ(build(), EFI_SUCCESS);
  EXPECT_TRUE(firmware.virtual_map_calls().empty());
  const Map map = final_map();
  for (size_t i : runtime_indices(map)) {
    EXPECT_EQ(map.at(i).VirtualStart, map.at(i).PhysicalStart);
  }
}

TEST_F(Exit, FlatMappingHandsOverOneToOneCopies) {
  flat_runtime_mapping = 1;
  ASSERT_EQ(build(), EFI_SUCCESS);
  ASSERT_EQ(firmware.virtual_map_calls().size(), 1u);
  const auto& call = firmware.virtual_map_calls()[0];
  ASSERT_EQ(call.map_size, 2u * 48);
  for (size_t i = 0; i < 2; ++i) {
    EfiMemoryDescriptor d;
    memcpy(&d, call.descriptors.data() + i * 48, sizeof d);
    EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
  }
}

TEST(ExitWithoutRuntime, VirtualMapOfSizeZero) {
  reset_globals();
  FakeFirmware firmware;
  firmware.add_backed_region(1024);
  uint32_t tree = 0;
  ASSERT_EQ(build_tree_and_exit_boot_services(firmware.image_handle(), &tree, 0, 0, nullptr,
                                              nullptr, 0),
            EFI_SUCCESS);
  ASSERT_EQ(firmware.virtual_map_calls().size(), 1u);
  EXPECT_EQ(firmware.virtual_map_calls()[0].map_size, 0u);
  EXPECT_EQ(firmware.virtual_map_calls()[0].descriptor_size, 48u);
}

TEST_F(Exit, RefusedVirtualMapLeavesNoVirtualAddressesAndStillSucceeds) {
  firmware.fail("SetVirtualAddressMap", EFI_UNSUPPORTED);
  ASSERT_EQ(build(), EFI_SUCCESS);
  EXPECT_EQ(console(), kExiting);
  const Map map = final_map();
  const auto runtime = runtime_indices(map);
  ASSERT_EQ(runtime.size(), 2u);
  // Packed, they would start at 0x20000000.
  for (size_t i : runtime) EXPECT_EQ(map.at(i).VirtualStart, 0u) << i;
}

// A tree whose /chosen the callback cannot rewrite in place: the runs
// before the failing property keep their values, the copies are rebuilt.
TEST_F(RuntimeMap, CallbackFailsOnAMissingChosenOrAPlaceholderOfAnotherLength) {
  std::vector<uint32_t> storage(1024);
  void* tree = storage.data();
  ASSERT_EQ(fdt_create_empty_tree(tree, 4096), 0);
  Map map(48);
  map.add(0x80000000, 1);
  map.add(0x40000000, 16, false);
  std::vector<uint8_t> copies(2 * 48);
  uint32_t count = 7;
  EfiMemoryDescriptor* address = map.data();
  EfiUintn map_size = map.bytes.size(), descriptor_size = 48, key = 1, buffer_size = map_size;
  uint32_t version = 1;
  const MemoryMapQuery query{&address, &map_size, &descriptor_size, &version, &key, &buffer_size};
  ExitContext context{copies.data(), &count, tree, copies.size()};
  EXPECT_EQ(refresh_memory_map_properties(&query, &context), EFI_LOAD_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(map.at(0).VirtualStart, 0x20000000u);

  const int chosen = fdt_add_subnode(tree, 0, "chosen");
  ASSERT_GE(chosen, 0);
  fdt_setprop_u64(tree, chosen, "tavro,uefi-mmap-start", ~uint64_t{0});
  fdt_setprop_u64(tree, chosen, "tavro,uefi-mmap-size", ~uint64_t{0});  // 8, not 4
  fdt_setprop_u32(tree, chosen, "tavro,uefi-mmap-desc-size", ~0u);
  fdt_setprop_u32(tree, chosen, "tavro,uefi-mmap-desc-ver", ~0u);
  EXPECT_EQ(refresh_memory_map_properties(&query, &context), EFI_LOAD_ERROR);
  auto u64 = [&](const char* name) {
    fdt64_t v;
    memcpy(&v, fdt_getprop(tree, chosen, name, nullptr), 8);
    return fdt64_to_cpu(v);
  };
  auto u32 = [&](const char* name) {
    return fdt32_to_cpu(*static_cast<const fdt32_t*>(fdt_getprop(tree, chosen, name, nullptr)));
  };
  EXPECT_EQ(u64("tavro,uefi-mmap-start"), reinterpret_cast<uintptr_t>(map.data()));
  EXPECT_EQ(u64("tavro,uefi-mmap-size"), ~uint64_t{0});
  EXPECT_EQ(u32("tavro,uefi-mmap-desc-size"), ~0u);

  fdt_delprop(tree, chosen, "tavro,uefi-mmap-size");
  fdt_setprop_u32(tree, chosen, "tavro,uefi-mmap-size", ~0u);
  EXPECT_EQ(refresh_memory_map_properties(&query, &context), EFI_SUCCESS);
  EXPECT_EQ(u32("tavro,uefi-mmap-size"), 96u);
  EXPECT_EQ(u32("tavro,uefi-mmap-desc-size"), 48u);
  EXPECT_EQ(u32("tavro,uefi-mmap-desc-ver"), 1u);
}

// The retry routine itself, with a callback that logs where it ran.
struct Recorder {
  explicit Recorder(FakeFirmware* f) : firmware(f) {}
  FakeFirmware* firmware;
  std::vector<unsigned> at_call;  // the fake's call count when it ran
  std::vector<EfiMemoryDescriptor*> maps;
  EfiStatus answer = EFI_SUCCESS;
  unsigned fail_on = 0;  // 1-based run that fails, 0 none
};

EfiStatus record(const MemoryMapQuery* query, void* context) {
  auto* r = static_cast<Recorder*>(context);
  r->at_call.push_back(r->firmware->call_count());
  r->maps.push_back(*query->memory_map);
  return r->at_call.size() == r->fail_on ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

class Retry : public testing::Test {
 protected:
  Retry() {
    reset_globals();
    firmware.add_region(EfiConventionalMemory, 0x40000000, 0x1000);
  }
  ~Retry() override { reset_globals(); }
  EfiStatus run() {
    query = MemoryMapQuery{&map, &map_size, &descriptor_size, &version, &key, &buffer_size};
    return exit_boot_services_with_retry(firmware.image_handle(), &query, &recorder, record);
  }
  // The services called after the callback's nth run, up to the next
  // ExitBootServices.
  std::vector<std::string> between_callback_and_exit(size_t nth) const {
    std::vector<std::string> out;
    const auto& log = firmware.call_log();
    for (size_t i = recorder.at_call[nth - 1]; i < log.size() && log[i] != "ExitBootServices";
         ++i) {
      out.push_back(log[i]);
    }
    return out;
  }

  FakeFirmware firmware;
  Recorder recorder{&firmware};
  MemoryMapQuery query{};
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn map_size = 0, descriptor_size = 0, key = 0, buffer_size = 0;
  uint32_t version = 0;
};

TEST_F(Retry, FirstCallbackFailureFreesTheMapAndNeverExits) {
  recorder.fail_on = 1;
  EXPECT_EQ(run(), EFI_LOAD_ERROR);
  EXPECT_EQ(firmware.calls("ExitBootServices"), 0u);
  EXPECT_EQ(firmware.holdings(), "");

  firmware.clear_calls();
  recorder = Recorder(&firmware);
  firmware.fail("GetMemoryMap", EFI_DEVICE_ERROR);
  EXPECT_EQ(run(), EFI_DEVICE_ERROR);
  EXPECT_TRUE(recorder.at_call.empty());
  EXPECT_EQ(firmware.holdings(), "");
}

TEST_F(Retry, SecondCallbackFailureKeepsTheBuffer) {
  firmware.before_call = [&](const std::string& service, unsigned) {
    if (service == "ExitBootServices" && firmware.calls(service) == 1) firmware.change_map();
  };
  recorder.fail_on = 2;
  EXPECT_EQ(run(), EFI_LOAD_ERROR);
  EXPECT_EQ(firmware.calls("ExitBootServices"), 1u);
  ASSERT_EQ(recorder.maps.size(), 2u);
  EXPECT_EQ(recorder.maps[0], recorder.maps[1]);
  EXPECT_EQ(firmware.pool_blocks().count(map), 1u);
}

// The routine passes the firmware's statuses up as they are: only a
// refused key is retried, and the second answer is final.
TEST_F(Retry, StatusesOfTheAttemptsArePassedUpUnchanged) {
  struct Case {
    const char* what;
    EfiStatus first, second;  // injected into ExitBootServices; SUCCESS = none
    bool grow;                // the map outgrows its buffer before the re-read
    EfiStatus result;
    unsigned exits;
  };
  const Case cases[] = {
      {"first accepted", EFI_SUCCESS, EFI_SUCCESS, false, EFI_SUCCESS, 1},
      {"other status, no retry", EFI_DEVICE_ERROR, EFI_SUCCESS, false, EFI_DEVICE_ERROR, 1},
      {"refused, then accepted", EFI_INVALID_PARAMETER, EFI_SUCCESS, false, EFI_SUCCESS, 2},
      {"refused twice", EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER, false,
       EFI_INVALID_PARAMETER, 2},
      {"refused, then another status", EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR, false,
       EFI_DEVICE_ERROR, 2},
      {"refused, then too small to re-read", EFI_INVALID_PARAMETER, EFI_SUCCESS, true,
       EFI_BUFFER_TOO_SMALL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    firmware.clear_failures();
    firmware.clear_calls();
    recorder = Recorder(&firmware);
    if (c.first != EFI_SUCCESS) firmware.fail("ExitBootServices", c.first, 1);
    if (c.second != EFI_SUCCESS) firmware.fail("ExitBootServices", c.second, 2);
    firmware.before_call = [&](const std::string& service, unsigned) {
      if (!c.grow || service != "ExitBootServices") return;
      for (int i = 0; i < 40; ++i) firmware.add_region(EfiBootServicesData, 0x70000000 + i * 0x1000, 1);
    };
    EXPECT_EQ(run(), c.result);
    firmware.before_call = nullptr;
    EXPECT_EQ(firmware.calls("ExitBootServices"), c.exits);
    EXPECT_EQ(recorder.at_call.size(), c.exits);
    firmware.table()->BootServices->FreePool(map);
  }
  EXPECT_EQ(firmware.bad_frees(), 0u);
}

decltype(EfiBootServices::GetMemoryMap) real_get_memory_map = nullptr;
unsigned map_reads = 0;

// The firmware's map, but the second successful read says descriptors
// have no size.
EfiStatus second_read_without_descriptor_size(EfiUintn* size, EfiMemoryDescriptor* map,
                                              EfiUintn* key, EfiUintn* descriptor_size,
                                              uint32_t* version) {
  const EfiStatus status = real_get_memory_map(size, map, key, descriptor_size, version);
  if (status == EFI_SUCCESS && ++map_reads == 2) *descriptor_size = 0;
  return status;
}

TEST_F(Retry, ReReadWithoutAUsableDescriptorSizeIsRefusedBeforeAnyWalk) {
  real_get_memory_map = firmware.table()->BootServices->GetMemoryMap;
  map_reads = 0;
  firmware.table()->BootServices->GetMemoryMap = second_read_without_descriptor_size;
  firmware.before_call = [&](const std::string& service, unsigned) {
    if (service == "ExitBootServices") firmware.change_map();
  };
  EXPECT_EQ(run(), EFI_UNSUPPORTED);
  EXPECT_EQ(recorder.at_call.size(), 1u);
  EXPECT_EQ(firmware.calls("ExitBootServices"), 1u);
  firmware.table()->BootServices->GetMemoryMap = real_get_memory_map;
}

TEST_F(Retry, ReReadLargerThanItsBufferIsRefusedBeforeAnyWalk) {
  firmware.before_call = [&](const std::string& service, unsigned) {
    if (service != "ExitBootServices") return;
    firmware.change_map();
    firmware.map_size_overstates = 0x10000;
  };
  EXPECT_EQ(run(), EFI_UNSUPPORTED);
  EXPECT_EQ(recorder.at_call.size(), 1u);
  EXPECT_EQ(firmware.calls("ExitBootServices"), 1u);
  EXPECT_EQ(firmware.pool_blocks().count(map), 1u);  // kept, as after every re-read
}

// The stop's own firmware calls mark where it ran.
TEST_F(Retry, PciStopRunsOnceBeforeTheFirstAttemptOnly) {
  firmware.add_pci_device(1, 0x0200);  // disconnected anew by every stop
  firmware.clear_calls();
  stop_pci_dma();
  const std::vector<std::string> stop_calls = firmware.call_log();
  ASSERT_FALSE(stop_calls.empty());
  firmware.clear_calls();

  firmware.before_call = [&](const std::string& service, unsigned) {
    if (service == "ExitBootServices" && firmware.calls(service) == 1) firmware.change_map();
  };
  for (const bool asked : {false, true}) {
    boot_options.disable_early_pci_dma = asked;
    firmware.clear_calls();
    recorder = Recorder(&firmware);
    ASSERT_EQ(run(), EFI_SUCCESS) << asked;
    ASSERT_EQ(recorder.at_call.size(), 2u);
    EXPECT_EQ(between_callback_and_exit(1), asked ? stop_calls : std::vector<std::string>{});
    EXPECT_EQ(between_callback_and_exit(2), std::vector<std::string>{});
    firmware.table()->BootServices->FreePool(map);
  }
}

}  // namespace
