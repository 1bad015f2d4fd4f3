// The firmware's memory-map answers as the input makes them: descriptors
// in any order and at any address, a descriptor size, and at each
// GetMemoryMap call a status, sizes and a key that may be true or not.
// They drive fetch_memory_map, the kernel placement over allocate_lowest,
// the exit with its callback, and the runtime-address assignment alone;
// each result is checked against what was answered, and a failure must
// leave nothing held that the stub is meant to give back.
//
// Input: a mode byte, the firmware's descriptor stride, the regions, the
// boot options, injected failures, then one choice per GetMemoryMap call
// (calls beyond the input get the true answer).

#include <libfdt.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzz/uefi/fuzz_check.h"
#include "fuzz/uefi/fuzz_input.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/entry.h"
#include "uefi/exit/exit_boot_services.h"
#include "uefi/exit/new_tree.h"
#include "uefi/memory/kernel_placement.h"
#include "uefi/memory/memory_map.h"
#include "uefi/testing/fake_firmware.h"

namespace {

// clang's wide integer: __int128 does not exist on 32-bit x86.
using u128 = unsigned _BitInt(128);

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
constexpr uint64_t TWO_MIB = 0x200000;
constexpr uint64_t SMALL_UNIT = 0x10000;
// The kernel placement: a 34 MiB block, the reservation 0x3000 above a
// 2 MiB boundary, the target 0x8000 above it.
constexpr uint64_t KERNEL_BLOCK = 0x2200000;
constexpr uint32_t RESERVE_OFFSET = 0x3000;
constexpr uint32_t TARGET_OFFSET = 0x8000;
constexpr uint32_t RESERVE_LENGTH = 0x2000000;
constexpr uint64_t SPARE_DESCRIPTORS = 8;
constexpr uint64_t TREE_PAGES = NEW_TREE_SIZE / EFI_PAGE_SIZE;
constexpr uint64_t RUNTIME_BASE_LOW = 0x20000000;

enum Mode : uint8_t { PLACE_KERNEL, FETCH_MAP, EXIT, ASSIGN, MODES };

u128 end_of(const EfiMemoryDescriptor& d) {
  return u128{d.PhysicalStart} + u128{d.NumberOfPages} * EFI_PAGE_SIZE;
}

bool runtime(const EfiMemoryDescriptor& d) { return (d.Attribute & EFI_MEMORY_RUNTIME) != 0; }

// The last successful answer: what the firmware said and the map it
// described.
struct Answer {
  EfiUintn size = 0;
  EfiUintn descriptor_size = 0;
  EfiUintn key = 0;
  uint32_t version = 0;
  std::vector<EfiMemoryDescriptor> regions;
  bool truthful = false;
  bool latest = false;  // no call has been answered since
};

EfiUintn lie_about_size(FuzzInput& in, EfiUintn buffer, EfiUintn needed) {
  switch (in.u8() % 4) {
    case 0:
      return buffer + 1 + in.u8();  // more than the buffer holds
    case 1:
      return needed == 0 ? 0 : needed - 1 - in.u8() % needed;
    case 2:
      return in.u32();
    default:
      return needed + in.u8();
  }
}

EfiUintn lie_about_descriptor_size(FuzzInput& in, EfiUintn stride) {
  switch (in.u8() % 6) {
    case 0:
      return 0;
    case 1:
      return 8;
    case 2:
      return sizeof(EfiMemoryDescriptor) - 1;
    case 3:
      return stride + 8;
    case 4:
      return stride * 2;
    default:
      return in.u32();
  }
}

// One GetMemoryMap answer. The map written is always the firmware's own,
// at its own stride and only as far as the buffer reaches; what is said
// about it may be anything.
EfiStatus answer(fake::FakeFirmware& fw, FuzzInput& in, Answer& last, EfiUintn* size,
                 EfiMemoryDescriptor* map, EfiUintn* key, EfiUintn* descriptor_size,
                 uint32_t* version) {
  last.latest = false;
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  const std::vector<EfiMemoryDescriptor> regions = fw.memory_map();
  const EfiUintn stride = fw.descriptor_size();
  const EfiUintn needed = regions.size() * stride;
  const uint8_t how = in.u8();
  const EfiStatus truth = *size < needed || map == nullptr ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  EfiStatus status = truth;
  switch (how & 3) {
    case 1:
      status = EFI_BUFFER_TOO_SMALL;
      break;
    case 2:
      status = how & 0x80 ? EFI_DEVICE_ERROR : EFI_INVALID_PARAMETER;
      break;
    case 3:
      if (map != nullptr) status = EFI_SUCCESS;  // even when the map does not fit
      break;
  }
  EfiUintn out_size = needed;
  EfiUintn out_descriptor_size = stride;
  EfiUintn out_key = fw.map_key();
  if (how & 4) out_size = lie_about_size(in, *size, needed);
  if (how & 8) out_descriptor_size = lie_about_descriptor_size(in, stride);
  if (how & 16) out_key += 1 + in.u8();
  const bool truthful = status == truth && (how & 0x1c) == 0;

  if (status == EFI_BUFFER_TOO_SMALL) {
    *size = out_size;
    if (descriptor_size != nullptr) *descriptor_size = out_descriptor_size;
    return status;
  }
  if (status != EFI_SUCCESS) return status;
  if (key == nullptr || descriptor_size == nullptr || version == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> bytes(needed, 0);
  for (size_t i = 0; i < regions.size(); ++i) {
    memcpy(bytes.data() + i * stride, &regions[i], sizeof regions[i]);
  }
  const EfiUintn written = *size < needed ? *size : needed;
  if (written != 0) memcpy(map, bytes.data(), written);
  *size = out_size;
  *key = out_key;
  *descriptor_size = out_descriptor_size;
  *version = EFI_MEMORY_DESCRIPTOR_VERSION;
  last = Answer{out_size, out_descriptor_size, out_key, EFI_MEMORY_DESCRIPTOR_VERSION, regions,
                truthful, true};
  return EFI_SUCCESS;
}

void add_regions(fake::FakeFirmware& fw, FuzzInput& in, bool conventional_allowed) {
  const unsigned count = in.u8() % 12;
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t kind = in.u8();
    uint32_t type = kind & 0x80 ? kind & 0xf : EfiConventionalMemory;
    // Only the fake's own backed memory may receive what the stub writes.
    if (!conventional_allowed && type == EfiConventionalMemory) type = EfiBootServicesData;
    uint64_t start = in.u32() & ~uint64_t{EFI_PAGE_SIZE - 1};
    if (kind & 0x40) start |= uint64_t{in.u32()} << 32;
    if (kind & 0x20) start |= in.u16() & (EFI_PAGE_SIZE - 1);
    const uint64_t pages = kind & 0x10 ? in.u64() : uint64_t{in.u16()} * 4;
    const uint64_t attribute = kind & 0x08 ? EFI_MEMORY_RUNTIME | (kind & 0x7) : 0;
    fw.add_region(static_cast<EfiMemoryType>(type), start, pages, attribute);
  }
}

// Whether [start, start + length) lies inside one conventional descriptor.
bool inside_conventional(const std::vector<EfiMemoryDescriptor>& regions, uint64_t start,
                         uint64_t length) {
  for (const EfiMemoryDescriptor& d : regions) {
    if (d.Type == EfiConventionalMemory && d.PhysicalStart <= start &&
        u128{start} + length <= end_of(d)) {
      return true;
    }
  }
  return false;
}

// A descriptor that runs past the 64-bit space may be taken or skipped:
// the first fit is then not the only sound answer.
bool first_fit_defined(const Answer& last) {
  for (const EfiMemoryDescriptor& d : last.regions) {
    if (end_of(d) > ~uint64_t{0}) return false;
  }
  return last.latest && last.truthful && memory_descriptor_size_usable(last.descriptor_size);
}

// The first fit in map order of the 34 MiB block below 4 GiB.
bool first_fit(const std::vector<EfiMemoryDescriptor>& regions, uint64_t* block) {
  for (const EfiMemoryDescriptor& d : regions) {
    if (d.Type != EfiConventionalMemory || d.NumberOfPages < KERNEL_BLOCK / EFI_PAGE_SIZE) {
      continue;
    }
    const u128 start = (u128{d.PhysicalStart} + EFI_PAGE_SIZE - 1) & ~u128{EFI_PAGE_SIZE - 1};
    const u128 end = start + KERNEL_BLOCK;
    if (end > end_of(d) || end > FOUR_GIB) continue;
    *block = static_cast<uint64_t>(start);
    return true;
  }
  return false;
}

void run_place_kernel(fake::FakeFirmware& fw, const Answer& last, bool failures) {
  uint32_t target = 0, reserve = 0, length = 0;
  if (place_kernel_image(&target, &reserve, &length) != EFI_SUCCESS) {
    CHECK(fw.holdings().empty());
    uint64_t block = 0;
    if (!failures && first_fit_defined(last)) CHECK(!first_fit(last.regions, &block));
    return;
  }
  CHECK(length == RESERVE_LENGTH);
  CHECK(target == reserve + (TARGET_OFFSET - RESERVE_OFFSET));
  CHECK((reserve - RESERVE_OFFSET) % TWO_MIB == 0);
  CHECK(uint64_t{reserve} + RESERVE_LENGTH <= FOUR_GIB);
  CHECK(inside_conventional(last.regions, reserve, RESERVE_LENGTH));
  // Exactly the reservation is held: the margins went back.
  const std::set<uint64_t>& pages = fw.allocated_pages();
  CHECK(pages.size() == RESERVE_LENGTH / EFI_PAGE_SIZE);
  CHECK(*pages.begin() == reserve && *pages.rbegin() == reserve + RESERVE_LENGTH - EFI_PAGE_SIZE);
  CHECK(fw.pool_blocks().empty());
  if (!failures && first_fit_defined(last)) {
    uint64_t block = 0;
    CHECK(first_fit(last.regions, &block));
    const uint64_t offset = block % TWO_MIB;
    const uint64_t base =
        offset <= RESERVE_OFFSET ? block - offset : block - offset + TWO_MIB;
    CHECK(reserve == base + RESERVE_OFFSET);
  }
}

void run_fetch(fake::FakeFirmware& fw, const Answer& last) {
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn size = 0, descriptor_size = 0, key = 0, buffer = 0;
  uint32_t version = 0;
  const MemoryMapQuery query{&map, &size, &descriptor_size, &version, &key, &buffer};
  if (fetch_memory_map(&query) == EFI_SUCCESS) {
    const auto block = fw.pool_blocks().find(map);
    CHECK(block != fw.pool_blocks().end() && block->second.size == buffer);
    CHECK(memory_descriptor_size_usable(descriptor_size));
    CHECK(size <= buffer && buffer - size >= SPARE_DESCRIPTORS * descriptor_size);
    CHECK(size == last.size && descriptor_size == last.descriptor_size && key == last.key &&
          version == last.version);
    fw.table()->BootServices->FreePool(map);
  }
  CHECK(fw.holdings().empty());
}

// The runtime descriptors of a map, walked by its descriptor size.
std::vector<const uint8_t*> runtime_descriptors(const uint8_t* map, EfiUintn size,
                                                EfiUintn descriptor_size) {
  std::vector<const uint8_t*> out;
  if (descriptor_size == 0) return out;
  for (EfiUintn offset = 0; size - offset >= descriptor_size; offset += descriptor_size) {
    const auto* d = reinterpret_cast<const EfiMemoryDescriptor*>(map + offset);
    if (runtime(*d)) out.push_back(map + offset);
  }
  return out;
}

// Packed virtual addresses: each keeps its offset within 64 KiB, lies at
// or above the base and after the one before it.
void check_packing(const std::vector<const EfiMemoryDescriptor*>& regions) {
  u128 next = runtime_virtual_base;
  for (const EfiMemoryDescriptor* d : regions) {
    const uint64_t offset = d->PhysicalStart % SMALL_UNIT;
    const u128 size = u128{d->NumberOfPages} * EFI_PAGE_SIZE + offset;
    CHECK(d->VirtualStart % SMALL_UNIT == offset);
    const u128 unit_start = u128{d->VirtualStart} - offset;
    if (next + size >= u128{1} << 64) return;  // the packing wrapped: nothing to compare
    CHECK(unit_start >= next);
    next = unit_start + size;
  }
}

void run_exit(fake::FakeFirmware& fw, const Answer& last, bool set_map_fails) {
  uint32_t tree_address = 0;
  const EfiStatus status = build_tree_and_exit_boot_services(fw.image_handle(), &tree_address, 0,
                                                             0, "", nullptr, 0);
  if (status != EFI_SUCCESS) {
    CHECK(!fw.exited());
    CHECK(fw.allocated_pages().empty());
    // A read after the first attempt keeps its buffer, by design.
    CHECK(fw.pool_blocks().size() <= (fw.calls("ExitBootServices") == 0 ? 0u : 1u));
    return;
  }
  CHECK(fw.exited() && fw.calls_after_exit() == 0);
  // Held for the kernel: the tree, the copies and the kernel's map.
  CHECK(fw.allocated_pages().size() == TREE_PAGES && fw.pool_blocks().size() == 2);
  const void* tree = reinterpret_cast<const void*>(uintptr_t{tree_address});
  CHECK(fdt_check_header(tree) == 0);
  const int chosen = fdt_path_offset(tree, "/chosen");
  CHECK(chosen >= 0);
  auto be = [&](const char* name, int length) {
    int got = 0;
    const uint8_t* v = static_cast<const uint8_t*>(fdt_getprop(tree, chosen, name, &got));
    CHECK(v != nullptr && got == length);
    uint64_t value = 0;
    for (int i = 0; i < length; ++i) value = value << 8 | v[i];
    return value;
  };
  const uint64_t map_address = be("tavro,uefi-mmap-start", 8);
  const uint64_t map_size = be("tavro,uefi-mmap-size", 4);
  const uint64_t descriptor_size = be("tavro,uefi-mmap-desc-size", 4);
  CHECK(map_size == last.size && descriptor_size == last.descriptor_size &&
        be("tavro,uefi-mmap-desc-ver", 4) == last.version);
  CHECK(memory_descriptor_size_usable(descriptor_size));
  // The kernel's map is a pool block that holds all of it.
  const uint8_t* map = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(map_address));
  const auto block = fw.pool_blocks().find(const_cast<uint8_t*>(map));
  CHECK(block != fw.pool_blocks().end() && map_size <= block->second.size);

  const std::vector<const uint8_t*> found = runtime_descriptors(map, map_size, descriptor_size);
  std::vector<const EfiMemoryDescriptor*> regions;
  for (const uint8_t* p : found) regions.push_back(reinterpret_cast<const EfiMemoryDescriptor*>(p));
  if (boot_options.novamap) {
    CHECK(fw.virtual_map_calls().empty());
    for (const EfiMemoryDescriptor* d : regions) CHECK(d->VirtualStart == d->PhysicalStart);
    return;
  }
  if (set_map_fails) {
    for (const EfiMemoryDescriptor* d : regions) CHECK(d->VirtualStart == 0);
    return;
  }
  // SetVirtualAddressMap got exactly the runtime descriptors of that map.
  CHECK(fw.virtual_map_calls().size() == 1);
  const fake::VirtualMapCall& call = fw.virtual_map_calls()[0];
  CHECK(call.descriptor_size == descriptor_size && call.map_size == found.size() * descriptor_size);
  for (size_t i = 0; i < found.size(); ++i) {
    CHECK(memcmp(call.descriptors.data() + i * descriptor_size, found[i], descriptor_size) == 0);
  }
  if (flat_runtime_mapping) {
    for (const EfiMemoryDescriptor* d : regions) CHECK(d->VirtualStart == d->PhysicalStart);
  } else {
    check_packing(regions);
  }
}

// assign_runtime_virtual_addresses alone, over raw map bytes and a copies
// buffer of exactly the size it is told.
void run_assign(FuzzInput& in) {
  static const EfiUintn SIZES[] = {40, 48, 56, 44, 0, 8};
  const EfiUintn descriptor_size = SIZES[in.u8() % 6];
  const EfiUintn copies_size = in.u16() % 1024;
  uint32_t count = in.u8() % 3;
  const uint32_t first_count = count;
  const EfiUintn map_size = in.rest_size();
  std::unique_ptr<uint8_t[]> map(new uint8_t[map_size]);
  memcpy(map.get(), in.rest(), map_size);
  const std::vector<uint8_t> before(map.get(), map.get() + map_size);
  std::unique_ptr<uint8_t[]> copies(new uint8_t[copies_size]);

  const bool done = assign_runtime_virtual_addresses(reinterpret_cast<EfiMemoryDescriptor*>(map.get()),
                                                     map_size, descriptor_size, copies.get(),
                                                     copies_size, &count);
  if (!memory_descriptor_size_usable(descriptor_size)) {
    CHECK(!done && count == first_count &&
          before == std::vector<uint8_t>(map.get(), map.get() + map_size));
    return;
  }
  const std::vector<const uint8_t*> found =
      runtime_descriptors(map.get(), map_size, descriptor_size);
  // Nothing but the VirtualStart of runtime descriptors changes.
  for (EfiUintn offset = 0; offset < map_size; ++offset) {
    const EfiUintn start = offset - offset % descriptor_size;
    const EfiUintn within = offset - start;
    const bool whole = map_size - start >= descriptor_size;
    const bool field = whole &&
                       runtime(*reinterpret_cast<const EfiMemoryDescriptor*>(map.get() + start)) &&
                       within >= offsetof(EfiMemoryDescriptor, VirtualStart) &&
                       within < offsetof(EfiMemoryDescriptor, NumberOfPages);
    if (!field) CHECK(map[offset] == before[offset]);
  }
  if (boot_options.novamap) {
    CHECK(done && count == first_count);
    for (const uint8_t* p : found) {
      const auto* d = reinterpret_cast<const EfiMemoryDescriptor*>(p);
      CHECK(d->VirtualStart == d->PhysicalStart);
    }
    return;
  }
  const size_t copied = count - first_count;
  CHECK(copied <= found.size());
  CHECK(u128{count} * descriptor_size <= copies_size || copied == 0);
  CHECK(done == (copied == found.size()));
  std::vector<const EfiMemoryDescriptor*> regions;
  for (size_t i = 0; i < found.size(); ++i) {
    const uint8_t* p = found[i];
    if (i < copied) {
      CHECK(memcmp(copies.get() + (first_count + i) * descriptor_size, p, descriptor_size) == 0);
      regions.push_back(reinterpret_cast<const EfiMemoryDescriptor*>(p));
    } else {
      CHECK(memcmp(p, before.data() + (p - map.get()), descriptor_size) == 0);  // untouched
    }
  }
  if (flat_runtime_mapping) {
    for (const EfiMemoryDescriptor* d : regions) CHECK(d->VirtualStart == d->PhysicalStart);
  } else {
    check_packing(regions);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const Mode mode = static_cast<Mode>(in.u8() % MODES);
  const uint8_t options = in.u8();
  boot_options = BootOptions{};
  boot_options.novamap = options & 1;
  boot_options.disable_early_pci_dma = (options >> 1) & 1;
  flat_runtime_mapping = (options >> 2) & 1;
  runtime_virtual_base = RUNTIME_BASE_LOW + (uint64_t{in.u16()} % 0x3f8 << 11);
  if (mode == ASSIGN) {
    run_assign(in);
    return 0;
  }

  fake::FakeFirmware fw(sizeof(EfiMemoryDescriptor) + 4 * (in.u8() % 5));
  if (mode == EXIT) fw.add_backed_region(TREE_PAGES + 8);
  add_regions(fw, in, mode != EXIT);

  const uint8_t failures = in.u8();
  if (failures & 1) fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES, 1 + in.u8() % 4);
  if (failures & 2) fw.fail("AllocatePages", EFI_OUT_OF_RESOURCES, 1 + in.u8() % 4);
  if (failures & 4) {
    fw.fail("ExitBootServices", failures & 8 ? EFI_INVALID_PARAMETER : EFI_DEVICE_ERROR,
            1 + in.u8() % 2);
  }
  const bool set_map_fails = failures & 16;
  if (set_map_fails) fw.fail("SetVirtualAddressMap", EFI_UNSUPPORTED);
  // The map grows between the read and the first ExitBootServices.
  const unsigned growth = failures & 32 ? in.u8() % 24 : 0;
  if (growth != 0) {
    fw.before_call = [&fw, growth](const std::string& service, unsigned) {
      if (service != "ExitBootServices" || fw.calls(service) != 1) return;
      for (unsigned i = 0; i < growth; ++i) {
        fw.add_region(EfiRuntimeServicesData, 0x7f000000 + i * 0x11000ull, 3, EFI_MEMORY_RUNTIME);
      }
    };
  }

  Answer last;
  fw.memory_map_provider = [&](EfiUintn* map_size, EfiMemoryDescriptor* map, EfiUintn* key,
                               EfiUintn* descriptor_size, uint32_t* version) {
    return answer(fw, in, last, map_size, map, key, descriptor_size, version);
  };

  switch (mode) {
    case PLACE_KERNEL:
      run_place_kernel(fw, last, (failures & 3) != 0);
      break;
    case FETCH_MAP:
      run_fetch(fw, last);
      break;
    default:
      run_exit(fw, last, set_map_fails);
      break;
  }
  fw.memory_map_provider = nullptr;
  fw.before_call = nullptr;
  boot_options = BootOptions{};
  flat_runtime_mapping = 0;
  return 0;
}
