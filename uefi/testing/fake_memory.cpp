// Memory: the map in the firmware's order, pages, and the pool below
// 4 GiB with ASan poisoning of what the stub does not hold.

#include "uefi/testing/fake_services.h"

#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <stdexcept>

namespace fake {

namespace {

// Pool memory is not cleared by real firmware either.
constexpr uint8_t POOL_FILL = 0xA5;

// The end is exclusive: the address just after the region's last byte.
uint64_t end_of(const EfiMemoryDescriptor& d) {
  return d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE;
}

}  // namespace

EfiStatus Services::AllocatePages(EfiAllocateType type, EfiMemoryType memory_type, EfiUintn pages,
                                  EfiPhysicalAddress* memory) {
  // The status is held back until the request has been logged, so that calls failed on purpose
  // appear in page_requests_ too. A null memory has no address to log.
  const std::optional<EfiStatus> failure = f().enter("AllocatePages");
  if (memory != nullptr) {
    f().page_requests_.push_back(
        PageRequest{f().call_count_, type, memory_type, pages, *memory});
  }
  if (failure) return *failure;
  if (memory == nullptr) return EFI_INVALID_PARAMETER;
  return f().allocate_pages(type, memory_type, pages, memory);
}

EfiStatus Services::FreePages(EfiPhysicalAddress memory, EfiUintn pages) {
  if (auto s = f().enter("FreePages")) return *s;
  return f().free_pages(memory, pages);
}

EfiStatus Services::GetMemoryMap(EfiUintn* size, EfiMemoryDescriptor* map, EfiUintn* key,
                                 EfiUintn* descriptor_size, uint32_t* version) {
  if (auto s = f().enter("GetMemoryMap")) return *s;
  FakeFirmware& fw = f();
  // The provider gets the arguments before any null check here, so it must cope with whatever the
  // caller passed.
  if (fw.memory_map_provider) {
    return fw.memory_map_provider(size, map, key, descriptor_size, version);
  }
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  // Sized by the descriptor stride, not by sizeof: 3 regions at a stride of 48 need 144 bytes.
  const EfiUintn needed = fw.regions_.size() * fw.descriptor_size_;
  if (*size < needed || map == nullptr) {
    *size = needed;
    if (descriptor_size != nullptr && fw.too_small_sets_descriptor_size) {
      *descriptor_size = fw.descriptor_size_;
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (key == nullptr || descriptor_size == nullptr || version == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uint8_t* out = reinterpret_cast<uint8_t*>(map);
  for (const EfiMemoryDescriptor& d : fw.regions_) {
    // The stride may be larger than EfiMemoryDescriptor; clearing the whole slot first leaves
    // zeros in the tail that memcpy does not reach.
    memset(out, 0, fw.descriptor_size_);
    memcpy(out, &d, sizeof d);
    out += fw.descriptor_size_;
  }
  *size = needed + fw.map_size_overstates;
  *key = fw.map_key_;
  *descriptor_size = fw.descriptor_size_;
  *version = EFI_MEMORY_DESCRIPTOR_VERSION;
  return EFI_SUCCESS;
}

EfiStatus Services::AllocatePool(EfiMemoryType type, EfiUintn size, void** buffer) {
  if (auto s = f().enter("AllocatePool")) return *s;
  FakeFirmware& fw = f();
  // Logged before the checks below, so requests that end in EFI_INVALID_PARAMETER or
  // EFI_OUT_OF_RESOURCES are included.
  fw.pool_requests_.push_back(size);
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  void* p = fw.pool_allocate(size);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  memset(p, POOL_FILL, size);
  fw.pool_[p] = PoolBlock{type, size, fw.call_count_};
  if (fw.pool_changes_map) ++fw.map_key_;
  *buffer = p;
  return EFI_SUCCESS;
}

EfiStatus Services::FreePool(void* buffer) {
  if (auto s = f().enter("FreePool")) return *s;
  FakeFirmware& fw = f();
  auto it = fw.pool_.find(buffer);
  // Null, a pointer into the middle of a block and a block already freed all land here: they are
  // counted, and the pool and map key stay unchanged.
  if (it == fw.pool_.end()) {
    ++fw.bad_frees_;
    return EFI_INVALID_PARAMETER;
  }
  // Release comes before erase, because the size is read through the iterator that erase
  // invalidates.
  fw.pool_release(buffer, it->second.size);
  fw.pool_.erase(it);
  if (fw.pool_changes_map) ++fw.map_key_;
  return EFI_SUCCESS;
}

void FakeFirmware::add_region(EfiMemoryType type, uint64_t start, uint64_t pages,
                              uint64_t attribute) {
  EfiMemoryDescriptor d{};
  d.Type = type;
  d.PhysicalStart = start;
  d.NumberOfPages = pages;
  d.Attribute = attribute;
  // Appended as given, without sorting or joining, so the map keeps the test's order until
  // set_range_type next rebuilds it.
  regions_.push_back(d);
  ++map_key_;
}

void* FakeFirmware::map_low(size_t length) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if defined(MAP_32BIT)
  // Where the flag exists it makes the kernel pick a low address; elsewhere the address passed to
  // mmap is only a hint, hence the check of the result below.
  flags |= MAP_32BIT;
#endif
  void* base = mmap(reinterpret_cast<void*>(0x10000000), length, PROT_READ | PROT_WRITE, flags,
                    -1, 0);
  if (base == MAP_FAILED) throw std::runtime_error("no memory below 4 GiB");
  if (uint64_t{reinterpret_cast<uintptr_t>(base)} + length > 0x100000000ull) {
    munmap(base, length);
    throw std::runtime_error("memory above 4 GiB");
  }
  // poison only touches ranges recorded here, so a mapping has to be listed before its pages can
  // be poisoned.
  backings_.push_back(Backing{base, length});
  return base;
}

// Pool blocks come from an arena below 4 GiB, as on the 32-bit target, with
// poisoned gaps between them; freed blocks stay poisoned until the pool is
// empty again, so a use after FreePool is caught.
void* FakeFirmware::pool_allocate(size_t size) {
  constexpr size_t ARENA = 64 << 20;
  constexpr size_t GAP = 32;
  if (pool_arena_ == nullptr) {
    pool_arena_ = static_cast<uint8_t*>(map_low(ARENA));
    pool_end_ = pool_arena_ + ARENA;
    ASAN_POISON_MEMORY_REGION(pool_arena_, ARENA);
  }
  // With no live blocks the arena is reused from its start. AllocatePool enters a block in pool_
  // only after this function returns, so the first block of an empty pool lies at offset 32.
  if (pool_.empty()) pool_next_ = pool_arena_ + GAP;
  // Blocks start on 8-byte boundaries. A size of 20 rounds to 24, so the next block starts 24 + 32
  // = 56 bytes later; only the 20 bytes asked for are unpoisoned, which lets ASan catch an overrun
  // into the padding.
  const size_t rounded = (size + 7) & ~size_t{7};
  // Testing size against ARENA first rejects huge values whose rounding would wrap round to a
  // small number.
  if (size > ARENA || rounded + GAP > static_cast<size_t>(pool_end_ - pool_next_)) {
    return nullptr;
  }
  uint8_t* block = pool_next_;
  pool_next_ += rounded + GAP;
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  return block;
}

void FakeFirmware::pool_release(void* block, size_t size) {
  // The fill must precede the poisoning, as writing to poisoned memory is itself an ASan error. It
  // also overwrites stale contents in builds without ASan.
  memset(block, POOL_FILL, size);
  ASAN_POISON_MEMORY_REGION(block, size);
}

void* FakeFirmware::firmware_memory(size_t bytes) {
  // mmap refuses a length of zero, so an empty request still maps something.
  return map_low(bytes == 0 ? 1 : bytes);
}

uint64_t FakeFirmware::add_backed_region(uint64_t pages, uint64_t alignment) {
  // The extra alignment bytes leave room to round the start up: base 0x10001000 with alignment
  // 0x200000 gives 0x10200000. The alignment must be a nonzero multiple of the page size to keep
  // the region on the page grid.
  void* base = map_low(pages * EFI_PAGE_SIZE + alignment);
  const uint64_t start =
      (reinterpret_cast<uint64_t>(base) + alignment - 1) / alignment * alignment;
  add_region(EfiConventionalMemory, start, pages);
  poison(start, pages, true);
  return start;
}

// The range is clipped to each host mapping, since regions from add_region have no memory behind
// them; for those this does nothing.
void FakeFirmware::poison(uint64_t start, uint64_t pages, bool poisoned) {
  for (const Backing& b : backings_) {
    const uint64_t low = std::max<uint64_t>(start, reinterpret_cast<uint64_t>(b.base));
    const uint64_t high = std::min<uint64_t>(start + pages * EFI_PAGE_SIZE,
                                             reinterpret_cast<uint64_t>(b.base) + b.length);
    if (low >= high) continue;
    void* p = reinterpret_cast<void*>(low);
    if (poisoned) {
      ASAN_POISON_MEMORY_REGION(p, high - low);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(p, high - low);
    }
  }
}

// Gives the range its own descriptor (or descriptors) of the type, splitting
// the ones it covers in place, then joins neighbours of the same type.
void FakeFirmware::set_range_type(uint64_t start, uint64_t pages, uint32_t type) {
  const uint64_t end = start + pages * EFI_PAGE_SIZE;
  std::vector<EfiMemoryDescriptor> out;
  for (const EfiMemoryDescriptor& d : regions_) {
    const uint64_t low = std::max(start, d.PhysicalStart);
    const uint64_t high = std::min(end, end_of(d));
    if (low >= high) {
      out.push_back(d);
      continue;
    }
    // Copying d keeps its attribute and other fields; empty pieces are dropped. Retyping the last
    // 4 pages of a 16-page region at 0x100000 yields 12 pages at 0x100000 and 4 at 0x10C000.
    auto piece = [&](uint64_t a, uint64_t b, uint32_t t) {
      if (a >= b) return;
      EfiMemoryDescriptor p = d;
      p.Type = t;
      p.PhysicalStart = a;
      p.NumberOfPages = (b - a) / EFI_PAGE_SIZE;
      out.push_back(p);
    };
    piece(d.PhysicalStart, low, d.Type);
    piece(low, high, type);
    piece(high, end_of(d), d.Type);
  }
  regions_.clear();
  for (const EfiMemoryDescriptor& d : out) {
    if (!regions_.empty()) {
      EfiMemoryDescriptor& last = regions_.back();
      // Only list neighbours that touch and share type and attribute are joined, so freeing those
      // 4 pages restores the single 16-page descriptor.
      if (last.Type == d.Type && last.Attribute == d.Attribute && end_of(last) == d.PhysicalStart) {
        last.NumberOfPages += d.NumberOfPages;
        continue;
      }
    }
    regions_.push_back(d);
  }
  ++map_key_;
}

EfiStatus FakeFirmware::allocate_pages(EfiAllocateType type, EfiMemoryType memory_type,
                                       uint64_t pages, uint64_t* address) {
  if (pages == 0) return EFI_INVALID_PARAMETER;
  const uint64_t size = pages * EFI_PAGE_SIZE;
  std::optional<uint64_t> chosen;
  if (type == AllocateAddress) {
    if (*address % EFI_PAGE_SIZE != 0) return EFI_INVALID_PARAMETER;
    for (const EfiMemoryDescriptor& d : regions_) {
      // The whole range must lie inside one conventional descriptor.
      if (d.Type == EfiConventionalMemory && d.PhysicalStart <= *address &&
          *address + size <= end_of(d)) {
        chosen = *address;
      }
    }
  } else if (type == AllocateMaxAddress || type == AllocateAnyPages) {
    // Top-down below the maximum, as common firmware does. The maximum is
    // taken as given: the caller owes the last byte of a page, and any
    // other value shows as an allocation off the page grid.
    const uint64_t limit = type == AllocateAnyPages ? ~uint64_t{0} : *address;
    for (const EfiMemoryDescriptor& d : regions_) {
      if (d.Type != EfiConventionalMemory || d.NumberOfPages < pages) continue;
      // The limit is inclusive and top exclusive, hence the + 1, which would wrap to 0 for the
      // all-ones limit. With a region ending at 0x110000 and a limit of 0x10BFFF, top is 0x10C000
      // and 4 pages start at 0x108000.
      const uint64_t top = std::min(end_of(d), limit == ~uint64_t{0} ? limit : limit + 1);
      // Too little of the region lies below the limit; this also keeps top - size from falling
      // under the region's start.
      if (top < d.PhysicalStart + size) continue;
      const uint64_t start = top - size;
      // The highest candidate wins, whatever the order of the map.
      if (!chosen || start > *chosen) chosen = start;
    }
  } else {
    return EFI_INVALID_PARAMETER;
  }
  if (!chosen) return EFI_NOT_FOUND;
  set_range_type(*chosen, pages, memory_type);
  // Pages are tracked one by one, so free_pages accepts part of an allocation or a range spanning
  // several.
  for (uint64_t i = 0; i < pages; ++i) pages_.insert(*chosen + i * EFI_PAGE_SIZE);
  poison(*chosen, pages, false);
  *address = *chosen;
  return EFI_SUCCESS;
}

EfiStatus FakeFirmware::free_pages(uint64_t address, uint64_t pages) {
  if (address % EFI_PAGE_SIZE != 0 || pages == 0) return EFI_INVALID_PARAMETER;
  // Every page is checked before anything changes, so a bad range leaves the state intact and
  // counts as one bad free, however many pages are wrong.
  for (uint64_t i = 0; i < pages; ++i) {
    if (pages_.count(address + i * EFI_PAGE_SIZE) == 0) {
      ++bad_frees_;
      return EFI_NOT_FOUND;
    }
  }
  for (uint64_t i = 0; i < pages; ++i) pages_.erase(address + i * EFI_PAGE_SIZE);
  set_range_type(address, pages, EfiConventionalMemory);
  poison(address, pages, true);
  return EFI_SUCCESS;
}

}  // namespace fake
