// The memory map read with room to spare, and the page helpers, on the fake
// firmware.

#include "uefi/memory/memory_map.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <optional>
#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using fake::FakeFirmware;

// Answers of GetMemoryMap that the test scripts, before the fake's own.
using MapAnswer = std::function<EfiStatus(EfiUintn* size, EfiUintn* descriptor_size)>;
// GetMemoryMap is a plain function pointer and carries no context, so the script, its position and
// the fake's own function live in globals.
std::vector<MapAnswer> scripted_answers;
unsigned scripted_calls = 0;
decltype(EfiBootServices::GetMemoryMap) fake_get_memory_map = nullptr;

// Hands out the scripted answers in order and then passes calls on to the fake. A scripted answer
// sets sizes and a status; the map, key and version stay unwritten.
EfiStatus scripted_get_memory_map(EfiUintn* size, EfiMemoryDescriptor* map, EfiUintn* key,
                                  EfiUintn* descriptor_size, uint32_t* version) {
  if (scripted_calls < scripted_answers.size()) {
    return scripted_answers[scripted_calls++](size, descriptor_size);
  }
  return fake_get_memory_map(size, map, key, descriptor_size, version);
}

struct MapRead {
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn map_size = 0;
  EfiUintn descriptor_size = 0;
  uint32_t version = 0xdead;
  EfiUintn key = 0xdead;
  EfiUintn buffer_size = 0;
  // The query holds pointers into this object, so the object must outlive it and stay in place.
  MemoryMapQuery query() { return {&map, &map_size, &descriptor_size, &version, &key, &buffer_size}; }
};

class MemoryMapTest : public testing::Test {
 protected:
  // 40 bytes is the size of EfiMemoryDescriptor itself, so a test that keeps this default may
  // index the map as an array.
  explicit MemoryMapTest(uint32_t descriptor_size = 40) : firmware(descriptor_size) {
    boot_options = BootOptions{};
    scripted_answers.clear();
    scripted_calls = 0;
  }
  ~MemoryMapTest() override { boot_options = BootOptions{}; }

  // Saves the installed function and puts the scripted one in its place. Before a second call the
  // saved function has to be put back; otherwise the wrapper would be saved as the fake's own and
  // would call itself without end. scripted_calls is not reset here, so a loop has to do that as
  // well.
  void script(std::vector<MapAnswer> answers) {
    scripted_answers = std::move(answers);
    fake_get_memory_map = firmware.table()->BootServices->GetMemoryMap;
    firmware.table()->BootServices->GetMemoryMap = scripted_get_memory_map;
  }
  // 16 pages are 0x10000 bytes, so the regions adjoin. A further call starts at 0x40000000 again
  // and adds more descriptors, which is what matters to these tests.
  void add_regions(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      firmware.add_region(EfiBootServicesData, 0x40000000 + uint64_t{i} * 0x10000, 16);
    }
  }

  FakeFirmware firmware;
};

TEST_F(MemoryMapTest, TwentyDescriptorsFitTheFirstGuess) {
  add_regions(20);
  MapRead r;
  const MemoryMapQuery q = r.query();
  ASSERT_EQ(fetch_memory_map(&q), EFI_SUCCESS);
  // The first guess is 1280 bytes, room for 32 descriptors of 40. The 20 present take 800 and
  // leave 480, or 12 descriptors, which is at least the 8 wanted as spare.
  EXPECT_EQ(firmware.pool_requests(), std::vector<size_t>{1280});
  EXPECT_EQ(firmware.calls("GetMemoryMap"), 1u);
  EXPECT_EQ(r.map_size, 800u);
  EXPECT_EQ(r.descriptor_size, 40u);
  EXPECT_EQ(r.buffer_size, 1280u);
  EXPECT_EQ(r.key, firmware.map_key());
  EXPECT_EQ(r.version, EFI_MEMORY_DESCRIPTOR_VERSION);
  EXPECT_EQ(firmware.pool_blocks().at(r.map).size, 1280u);
  EXPECT_EQ(r.map[19].PhysicalStart, 0x40130000u);
}

TEST_F(MemoryMapTest, ThirtyDescriptorsLeaveTooLittleSpareAndGrowByEight) {
  add_regions(30);
  MapRead r;
  const MemoryMapQuery q = r.query();
  ASSERT_EQ(fetch_memory_map(&q), EFI_SUCCESS);
  // 30 descriptors take 1200 bytes and leave 80, room for 2. The next buffer is 1200 + 8 * 40 =
  // 1520.
  EXPECT_EQ(firmware.pool_requests(), (std::vector<size_t>{1280, 1520}));
  EXPECT_EQ(firmware.calls("GetMemoryMap"), 2u);
  EXPECT_EQ(r.map_size, 1200u);
  EXPECT_EQ(r.buffer_size, 1520u);
  ASSERT_EQ(firmware.pool_blocks().size(), 1u);  // the first buffer went back
  EXPECT_EQ(firmware.pool_blocks().at(r.map).size, 1520u);
}

TEST_F(MemoryMapTest, BufferTooSmallGrowsFromTheSizeAsked) {
  struct Case {
    bool sets_descriptor_size;
    size_t next_buffer;
  };
  // With a descriptor size the next buffer is 3000 + 8 * 48 = 3384. Without one there is nothing
  // to count the spare in, and exactly the 3000 bytes asked for are taken.
  for (const Case c : {Case{true, 3384}, Case{false, 3000}}) {
    FakeFirmware& fw = firmware;
    fw.clear_calls();
    script({[&](EfiUintn* size, EfiUintn* descriptor_size) {
      *size = 3000;
      if (c.sets_descriptor_size) *descriptor_size = 48;
      return EFI_BUFFER_TOO_SMALL;
    }});
    add_regions(2);
    const size_t before = fw.pool_requests().size();
    MapRead r;
    const MemoryMapQuery q = r.query();
    ASSERT_EQ(fetch_memory_map(&q), EFI_SUCCESS);
    const std::vector<size_t> requests(fw.pool_requests().begin() + before,
                                       fw.pool_requests().end());
    EXPECT_EQ(requests, (std::vector<size_t>{1280, c.next_buffer})) << c.sets_descriptor_size;
    EXPECT_EQ(r.buffer_size, c.next_buffer);
    fw.table()->BootServices->FreePool(r.map);
    // script() in the next round saves whatever is installed here, so the fake's function has to
    // be back by then.
    fw.table()->BootServices->GetMemoryMap = fake_get_memory_map;
    scripted_calls = 0;
  }
  EXPECT_EQ(firmware.holdings(), "");
}

// EFI_BUFFER_TOO_SMALL that asks for no larger buffer than the one it
// refused would be answered so for ever: the map is refused. One that can
// still grow by the spare descriptors is read again.
TEST_F(MemoryMapTest, BufferTooSmallWithoutALargerSizeIsRefused) {
  struct Case {
    const char* what;
    EfiUintn asked;  // 0xffff: the size given, left as it was
    EfiUintn descriptor_size;
    EfiStatus status;
  };
  // The refused buffer has 1280 bytes. Asking for 640 with descriptors of 40 gives 640 + 320 =
  // 960, no gain. Asking for 1280 with the same descriptors gives 1600, so the map is read again.
  // With a descriptor size of 0 nothing is added.
  const Case cases[] = {
      {"size left as given", 0xffff, 0, EFI_UNSUPPORTED},
      {"size 0", 0, 0, EFI_UNSUPPORTED},
      {"smaller size, spare growth not past the buffer", 640, 40, EFI_UNSUPPORTED},
      {"size as given, with a descriptor size", 0xffff, 40, EFI_SUCCESS},
  };
  add_regions(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scripted_calls = 0;
    script({[&](EfiUintn* size, EfiUintn* descriptor_size) {
      if (c.asked != 0xffff) *size = c.asked;
      *descriptor_size = c.descriptor_size;
      return EFI_BUFFER_TOO_SMALL;
    }});
    firmware.clear_calls();
    MapRead r;
    const MemoryMapQuery q = r.query();
    const EfiStatus status = fetch_memory_map(&q);
    EXPECT_EQ(status, c.status);
    // The fake answers only after the scripted refusal.
    EXPECT_EQ(firmware.calls("GetMemoryMap"), c.status == EFI_SUCCESS ? 1u : 0u);
    if (status == EFI_SUCCESS) {
      EXPECT_EQ(r.buffer_size, 1280u + 8 * 40);
      firmware.table()->BootServices->FreePool(r.map);
    }
    EXPECT_EQ(firmware.holdings(), "");
    firmware.table()->BootServices->GetMemoryMap = fake_get_memory_map;
  }
}

// The spare room is counted in descriptors of the size the firmware gives,
// however large: 8 of them may not fit in a 32-bit word, and a buffer that
// cannot be counted is none the firmware can give.
TEST_F(MemoryMapTest, SpareRoomForLargeDescriptorsDoesNotWrap) {
  struct Case {
    const char* what;
    EfiStatus answer;
    EfiUintn size;
    EfiUintn descriptor_size;
    EfiStatus status;
    size_t buffer;  // 0: none returned
  };
  // 8 * 160 = 1280 fits the first buffer exactly, while 8 * 168 = 1344 does not and sets the next
  // one. 8 * 2^29 is 2^32, which a 32-bit word would hold as 0. 0xf0000000 + 8 * 0x2200000 is
  // 0x101000000, which would wrap to 0x1000000 and pass for a buffer of 16 MiB.
  const Case cases[] = {
      {"8 spare descriptors of 160 bytes", EFI_SUCCESS, 0, 160, EFI_SUCCESS, 1280},
      {"7 spare descriptors of 168 bytes", EFI_SUCCESS, 0, 168, EFI_SUCCESS, 1344},
      {"empty map, descriptors of 2^29 bytes", EFI_SUCCESS, 0, 0x20000000, EFI_OUT_OF_RESOURCES,
       0},
      {"size asked, grown past 2^32", EFI_BUFFER_TOO_SMALL, 0xf0000000, 0x2200000,
       EFI_OUT_OF_RESOURCES, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scripted_calls = 0;
    script({[&](EfiUintn* size, EfiUintn* descriptor_size) {
      *size = c.size;
      *descriptor_size = c.descriptor_size;
      return c.answer;
    }});
    MapRead r;
    const MemoryMapQuery q = r.query();
    EXPECT_EQ(fetch_memory_map(&q), c.status);
    if (c.buffer != 0) {
      EXPECT_EQ(r.buffer_size, c.buffer);
      EXPECT_EQ(firmware.pool_blocks().at(r.map).size, c.buffer);
      firmware.table()->BootServices->FreePool(r.map);
    } else {
      EXPECT_EQ(r.map, nullptr);
    }
    EXPECT_EQ(firmware.holdings(), "");
    firmware.table()->BootServices->GetMemoryMap = fake_get_memory_map;
  }
}

TEST_F(MemoryMapTest, FailuresFreeTheBufferAndWriteNothing) {
  add_regions(3);
  MapRead r;
  const MemoryMapQuery q = r.query();
  // The error is not retried: one buffer, one read, and the status comes back as it was.
  firmware.fail("GetMemoryMap", EFI_INVALID_PARAMETER);
  EXPECT_EQ(fetch_memory_map(&q), EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware.calls("AllocatePool"), 1u);
  EXPECT_EQ(firmware.calls("GetMemoryMap"), 1u);
  EXPECT_EQ(firmware.holdings(), "");
  EXPECT_EQ(r.map, nullptr);
  // The outputs are written after a good read and not before, so the sentinels survive.
  EXPECT_EQ(r.key, 0xdeadu);
  EXPECT_EQ(r.version, 0xdeadu);

  firmware.clear_failures();
  firmware.fail("AllocatePool", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fetch_memory_map(&q), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(firmware.holdings(), "");
  EXPECT_EQ(r.map, nullptr);
}

// A walk steps by the descriptor size and reads whole descriptors there:
// a size that cannot carry one is refused rather than walked.
TEST_F(MemoryMapTest, UnusableDescriptorSizeIsRefused) {
  // 36 is shorter than a 40-byte descriptor. 44 holds one, but is no multiple of 8, so the second
  // descriptor's 64-bit fields would be misaligned. Ten of either leave more than 8 spare in 1280
  // bytes, so the refusal is not about room.
  for (EfiUintn bad : {EfiUintn{0}, EfiUintn{36}, EfiUintn{44}}) {
    scripted_calls = 0;
    script({[&](EfiUintn* size, EfiUintn* descriptor_size) {
      *size = 10 * bad;
      *descriptor_size = bad;
      return EFI_SUCCESS;
    }});
    MapRead r;
    const MemoryMapQuery q = r.query();
    EXPECT_EQ(fetch_memory_map(&q), EFI_UNSUPPORTED) << bad;
    EXPECT_EQ(firmware.holdings(), "") << bad;
    EXPECT_EQ(r.map, nullptr);
    firmware.table()->BootServices->GetMemoryMap = fake_get_memory_map;
  }
}

// A map size beyond the buffer it was read into would take every walk past
// the buffer: such an answer is refused like an unusable descriptor size.
TEST_F(MemoryMapTest, MapLargerThanItsBufferIsRefused) {
  add_regions(3);
  // The fake reports success with a size 4096 bytes too large, far beyond the 1280-byte buffer.
  firmware.map_size_overstates = 4096;
  MapRead r;
  const MemoryMapQuery q = r.query();
  EXPECT_EQ(fetch_memory_map(&q), EFI_UNSUPPORTED);
  EXPECT_EQ(firmware.calls("GetMemoryMap"), 1u);
  EXPECT_EQ(firmware.holdings(), "");
  EXPECT_EQ(r.map, nullptr);
  EXPECT_EQ(r.key, 0xdeadu);
}

// Firmware may use descriptors longer than the structure. With 48 bytes instead of 40, a walk has
// to step by the reported size, not by array index.
class MemoryMap48Test : public MemoryMapTest {
 protected:
  MemoryMap48Test() : MemoryMapTest(48) {}
};

TEST_F(MemoryMap48Test, MapThatGrowsWhileItIsReadIsReadUntilItFits) {
  add_regions(25);
  unsigned reads = 0;
  firmware.before_call = [&](const std::string& service, unsigned) {
    // Grows the map just before the first three reads are answered: they see 35, 45 and 55
    // descriptors, or 1680, 2160 and 2640 bytes, against a first buffer of 1280. The count then
    // stands still, so a later read can succeed.
    if (service == "GetMemoryMap" && ++reads <= 3) add_regions(10);
  };
  MapRead r;
  const MemoryMapQuery q = r.query();
  ASSERT_EQ(fetch_memory_map(&q), EFI_SUCCESS);
  // The hook refers to locals of this test and must not outlive them.
  firmware.before_call = nullptr;
  EXPECT_EQ(r.descriptor_size, 48u);
  EXPECT_EQ(r.map_size, 55u * 48);
  EXPECT_GE(r.buffer_size - r.map_size, 8u * 48);
  EXPECT_EQ(firmware.pool_blocks().at(r.map).size, r.buffer_size);
  EXPECT_EQ(firmware.pool_blocks().size(), 1u);
  const auto expected = firmware.memory_map();
  for (size_t i = 0; i < expected.size(); ++i) {
    EfiMemoryDescriptor d;
    memcpy(&d, reinterpret_cast<const uint8_t*>(r.map) + i * 48, sizeof d);
    EXPECT_EQ(d.PhysicalStart, expected[i].PhysicalStart) << i;
  }
}

TEST_F(MemoryMapTest, FreePagesForSizeCoversWholePages) {
  firmware.add_region(EfiConventionalMemory, 0x40000000, 16);
  struct Case {
    uint32_t size;
    unsigned pages;
  };
  // The sizes stand on both sides of a page boundary: 4096 is 1 page and 4097 is 2. Size 0 makes
  // no call to the firmware.
  for (const Case c : {Case{1, 1}, Case{4096, 1}, Case{4097, 2}, Case{0, 0}}) {
    EfiPhysicalAddress at = 0x40000000;
    ASSERT_EQ(firmware.table()->BootServices->AllocatePages(AllocateAddress, EfiLoaderData, 4, &at),
              EFI_SUCCESS);
    firmware.clear_calls();
    free_pages_for_size(c.size, 0x40000000);
    EXPECT_EQ(firmware.calls("FreePages"), c.pages == 0 ? 0u : 1u) << c.size;
    EXPECT_EQ(firmware.allocated_pages().size(), 4u - c.pages) << c.size;
    // Returns the rest of the 4 pages, so that the next round can take the same fixed address
    // again. For 4097 that is 2 pages from 0x40002000.
    firmware.table()->BootServices->FreePages(0x40000000 + c.pages * 4096, 4 - c.pages);
  }
  EXPECT_EQ(firmware.bad_frees(), 0u);
}

TEST_F(MemoryMapTest, PagesBelowTheCeilingsLastWholePage) {
  firmware.add_region(EfiConventionalMemory, 0x40000000, 0x40000);  // 1 GiB
  uint32_t address = 0;
  // 0x600007ff falls inside a page, and that page cannot be used whole, so the range ends below
  // 0x60000000. 0x1001 bytes round up to 2 pages: 0x60000000 - 0x2000.
  ASSERT_EQ(allocate_pages_below(0x1001, &address, 0x600007ff), EFI_SUCCESS);
  EXPECT_EQ(address, 0x5fffe000u);  // 2 pages, ending at 0x5fffffff
  ASSERT_EQ(allocate_pages_below(0x200000, &address, 0xffffffff), EFI_SUCCESS);
  EXPECT_EQ(address, 0x7fe00000u);
  EXPECT_EQ(firmware.allocated_pages().size(), 2u + 512u);

  firmware.fail("AllocatePages", EFI_OUT_OF_RESOURCES);
  address = 0x1234;
  EXPECT_EQ(allocate_pages_below(4096, &address, 0xffffffff), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(address, 0x1234u);
}

struct Region {
  EfiMemoryType type;
  uint64_t start;
  uint64_t pages;
};

struct LowestCase {
  const char* name;
  std::vector<Region> map;
  uint32_t size, alignment, minimum;
  EfiStatus status;
  uint32_t address;
  // Number of the AllocatePages call to refuse, counted from 1; empty for no refusal.
  std::optional<unsigned> fail_allocate_call = std::nullopt;
};

void PrintTo(const LowestCase& c, std::ostream* os) { *os << c.name; }

class AllocateLowest : public testing::TestWithParam<LowestCase> {};

// A region fits if its start, raised to the minimum and rounded up to the alignment, still leaves
// the size before its end and below 4 GiB. The first such region in map order wins, even if a
// later one lies lower.
TEST_P(AllocateLowest, FirstFitInMapOrder) {
  const LowestCase& c = GetParam();
  FakeFirmware firmware;
  for (const Region& r : c.map) firmware.add_region(r.type, r.start, r.pages);
  if (c.fail_allocate_call) firmware.fail("AllocatePages", EFI_NOT_FOUND, *c.fail_allocate_call);
  uint32_t address = 0xdead;
  EXPECT_EQ(allocate_lowest(c.size, c.alignment, &address, c.minimum), c.status);
  EXPECT_EQ(address, c.address);
  EXPECT_TRUE(firmware.pool_blocks().empty());  // the map went back
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(*firmware.allocated_pages().begin(), c.address);
    EXPECT_EQ(firmware.allocated_pages().size(), (c.size + 4095) / 4096);
  }
}

constexpr EfiMemoryType kFree = EfiConventionalMemory;

// 0x40001000 aligned to 0x10000 becomes 0x40010000, one page before that region's end and too
// little for 0x8000. A minimum of 0x400f8000 leaves 0x8000 up to 0x40100000 where 0x10000 is
// wanted. 2^52 + 0x2200 pages are 2^64 + 0x2200000 bytes, which in 64 bits looks like an exact
// fit. 0xFFFFFFFFFFFF1000 rounded up to 0x10000 wraps to 0.
const LowestCase kLowestCases[] = {
    {"AlignmentZeroIsPageAlignment", {{kFree, 0x40001000, 16}}, 0x2000, 0, 0, EFI_SUCCESS,
     0x40001000},
    {"AlignmentBelowAPageIsPageAlignment", {{kFree, 0x40001000, 16}}, 0x1800, 0x800, 0,
     EFI_SUCCESS, 0x40001000},
    {"ExactFitIsTaken", {{kFree, 0x38000000, 1}, {kFree, 0x40001000, 2}}, 0x2000, 0, 0,
     EFI_SUCCESS, 0x40001000},
    {"ExactFitFromTheAlignedStartIsTaken", {{kFree, 0x40001000, 15}}, 0x8000, 0x8000, 0,
     EFI_SUCCESS, 0x40008000},
    {"AlignedStartLeavingTooLittleRoomIsSkipped",
     {{kFree, 0x40001000, 16}, {kFree, 0x50000000, 16}}, 0x8000, 0x10000, 0, EFI_SUCCESS,
     0x50000000},
    {"RegionBelowMinimumUsedFromMinimum", {{kFree, 0x40000000, 256}}, 0x10000, 0x1000,
     0x40080000, EFI_SUCCESS, 0x40080000},
    {"RegionEndingBeforeMinimumPlusSizeIsSkipped",
     {{kFree, 0x40000000, 256}, {kFree, 0x60000000, 16}}, 0x10000, 0x1000, 0x400f8000,
     EFI_SUCCESS, 0x60000000},
    {"OtherTypesAndShortRegionsAreSkipped",
     {{EfiBootServicesData, 0x30000000, 64}, {kFree, 0x38000000, 1}, {kFree, 0x48000000, 64}},
     0x2000, 0, 0, EFI_SUCCESS, 0x48000000},
    {"UnsortedMapGivesFirstFitNotLowest",
     {{kFree, 0x80000000, 64}, {kFree, 0x40000000, 64}}, 0x1000, 0, 0, EFI_SUCCESS, 0x80000000},
    {"RegionAbove4GiBIsSkipped",
     {{kFree, 0x100000000, 64}, {kFree, 0xfffff000, 2}, {kFree, 0x40000000, 64}}, 0x2000, 0, 0,
     EFI_SUCCESS, 0x40000000},
    {"FitEndingAt4GiBIsTaken", {{kFree, 0xffffe000, 2}}, 0x2000, 0, 0, EFI_SUCCESS,
     0xffffe000},
    // Sums that wrap in 64 bits would pass for memory low down.
    {"RegionEndingPastTheTopIsNoFit",
     {{kFree, 0xFFFFFFFFFF000000, 0x2200}, {kFree, 0x40000000, 0x2200}}, 0x2200000, 0x1000, 0,
     EFI_SUCCESS, 0x40000000},
    {"PageCountWrappingPastTheTopIsNoFit", {{kFree, 0x40000000, (uint64_t{1} << 52) + 0x2200}},
     0x2200000, 0x1000, 0, EFI_NOT_FOUND, 0xdead},
    {"StartRoundedUpPastTheTopIsNoFit",
     {{kFree, 0xFFFFFFFFFFFF1000, 14}, {kFree, 0, 0x100}}, 0x1000, 0x10000, 0x8000, EFI_SUCCESS,
     0x10000},
    {"RefusedAllocationTriesTheNextRegion",
     {{kFree, 0x40000000, 64}, {kFree, 0x50000000, 64}}, 0x1000, 0, 0, EFI_SUCCESS, 0x50000000,
     1},
    {"NothingFits", {{kFree, 0x40000000, 1}, {EfiLoaderCode, 0x50000000, 64}}, 0x2000, 0, 0,
     EFI_NOT_FOUND, 0xdead},
};

INSTANTIATE_TEST_SUITE_P(Maps, AllocateLowest, testing::ValuesIn(kLowestCases),
                         [](const testing::TestParamInfo<LowestCase>& info) {
                           return info.param.name;
                         });

TEST(AllocateLowestMap, UnreadableMapIsItsStatus) {
  FakeFirmware firmware;
  firmware.add_region(EfiConventionalMemory, 0x40000000, 64);
  firmware.fail("GetMemoryMap", EFI_DEVICE_ERROR);
  uint32_t address = 0xdead;
  EXPECT_EQ(allocate_lowest(0x1000, 0, &address, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(address, 0xdeadu);
  EXPECT_EQ(firmware.holdings(), "");
}

TEST(AllocateLowestMap, MapLargerThanItsBufferIsRefusedBeforeAnyWalk) {
  FakeFirmware firmware;
  firmware.add_region(EfiConventionalMemory, 0x40000000, 64);
  firmware.map_size_overstates = 0x10000;
  uint32_t address = 0xdead;
  EXPECT_EQ(allocate_lowest(0x1000, 0, &address, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(address, 0xdeadu);
  // Walking by the claimed size would read 0x10000 bytes past the map; that no pages were asked
  // for is the sign that it did not come to that.
  EXPECT_EQ(firmware.calls("AllocatePages"), 0u);
  EXPECT_EQ(firmware.holdings(), "");
}

}  // namespace
