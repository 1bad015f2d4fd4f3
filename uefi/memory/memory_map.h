// The stub's memory helpers over boot services: the memory map read with
// room to spare, and the page allocation pair that every loader uses.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/types.h"

UEFI_HIDDEN_BEGIN

// Pointers to the caller's variables; the routine that fills it writes
// through them. descriptor_version and memory_map_key may be null.
struct MemoryMapQuery {
  EfiMemoryDescriptor** memory_map;
  EfiUintn* memory_map_size;
  EfiUintn* descriptor_size;
  uint32_t* descriptor_version;
  EfiUintn* memory_map_key;
  EfiUintn* buffer_size;
};

// Reads the map into a new pool buffer with room for at least 8 more
// descriptors than it holds. The buffer belongs to the caller. A map that
// cannot be walked (memory_map_usable), or EFI_BUFFER_TOO_SMALL without a
// larger size to try, is refused with EFI_UNSUPPORTED.
EfiStatus fetch_memory_map(const MemoryMapQuery* query);

// A descriptor size that a walk can step by: whole, 8-byte aligned
// descriptors at every step.
bool memory_descriptor_size_usable(EfiUintn descriptor_size);

// A map that GetMemoryMap read into a buffer of buffer_size bytes and that
// every walk may trust: it lies inside that buffer and its descriptor size
// can be stepped by.
bool memory_map_usable(EfiUintn map_size, EfiUintn buffer_size, EfiUintn descriptor_size);

// The largest size whose whole pages fit below 4 GiB.
constexpr uint64_t LARGEST_PAGED_SIZE = (uint64_t{1} << 32) - EFI_PAGE_SIZE;

// The memory at a 32-bit physical address (identity-mapped while boot
// services last).
inline void* physical_memory(uint32_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// Whole pages of EfiLoaderData covering size, at or below ceiling; *address
// is written only on success.
EfiStatus allocate_pages_below(uint32_t size, uint32_t* address, uint32_t ceiling);

// Frees the pages that cover size at address; size 0 does nothing.
EfiStatus free_pages_for_size(uint32_t size, uint32_t address);

// The first fit in map order of conventional memory at or above minimum,
// aligned (at least 4 KiB).
EfiStatus allocate_lowest(uint32_t size, uint32_t alignment, uint32_t* address,
                          uint32_t minimum);

UEFI_HIDDEN_END
