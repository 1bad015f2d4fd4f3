#include "uefi/memory/memory_map.h"

#include "uefi/firmware/system_table.h"

namespace {

constexpr EfiUintn FIRST_GUESS_DESCRIPTORS = 32;
// A map that grows by this many descriptors before ExitBootServices can
// still be read again into the same buffer.
constexpr EfiUintn SPARE_DESCRIPTORS = 8;
constexpr uint32_t PAGE_MASK = EFI_PAGE_SIZE - 1;
constexpr uint32_t PAGE_SHIFT = 12;
static_assert(uint32_t{1} << PAGE_SHIFT == EFI_PAGE_SIZE);

uint64_t pages_for(uint64_t size) { return (size + PAGE_MASK) >> PAGE_SHIFT; }

}  // namespace

bool memory_descriptor_size_usable(EfiUintn descriptor_size) {
  return descriptor_size >= sizeof(EfiMemoryDescriptor) &&
         descriptor_size % alignof(EfiMemoryDescriptor) == 0;
}

bool memory_map_usable(EfiUintn map_size, EfiUintn buffer_size, EfiUintn descriptor_size) {
  return map_size <= buffer_size && memory_descriptor_size_usable(descriptor_size);
}

EfiStatus fetch_memory_map(const MemoryMapQuery* query) {
  EfiBootServices* services = boot_services();
  *query->descriptor_size = sizeof(EfiMemoryDescriptor);
  *query->memory_map_size = FIRST_GUESS_DESCRIPTORS * sizeof(EfiMemoryDescriptor);
  *query->buffer_size = *query->memory_map_size;
  for (;;) {
    void* buffer = nullptr;
    EfiStatus status = services->AllocatePool(EfiLoaderData, *query->memory_map_size, &buffer);
    if (status != EFI_SUCCESS) return status;

    EfiUintn key = 0;
    uint32_t version = 0;
    *query->descriptor_size = 0;
    status = services->GetMemoryMap(query->memory_map_size,
                                    static_cast<EfiMemoryDescriptor*>(buffer), &key,
                                    query->descriptor_size, &version);
    bool grow = status == EFI_BUFFER_TOO_SMALL;
    if (status == EFI_SUCCESS) {
      // Every walk over the map steps by this size and reads whole
      // descriptors at it up to the map size; nothing else can be walked
      // safely.
      if (!memory_map_usable(*query->memory_map_size, *query->buffer_size,
                             *query->descriptor_size)) {
        services->FreePool(buffer);
        return EFI_UNSUPPORTED;
      }
      // Fewer than 8 spare descriptors. The room is divided by 8 rather
      // than the descriptor size multiplied, which wraps in a 32-bit word.
      grow = (*query->buffer_size - *query->memory_map_size) / SPARE_DESCRIPTORS <
             *query->descriptor_size;
    } else if (!grow) {
      services->FreePool(buffer);
      return status;
    }
    if (!grow) {
      if (query->descriptor_version != nullptr) *query->descriptor_version = version;
      if (query->memory_map_key != nullptr) *query->memory_map_key = key;
      *query->memory_map = static_cast<EfiMemoryDescriptor*>(buffer);
      return EFI_SUCCESS;
    }
    services->FreePool(buffer);
    // A buffer larger than a word can count cannot be had; the wrapped
    // sum would be smaller than the map.
    if (*query->descriptor_size > (UINTPTR_MAX - *query->memory_map_size) / SPARE_DESCRIPTORS) {
      return EFI_OUT_OF_RESOURCES;
    }
    *query->memory_map_size += SPARE_DESCRIPTORS * *query->descriptor_size;
    // A buffer refused without asking for a larger one would be refused
    // for ever.
    if (*query->memory_map_size <= *query->buffer_size) return EFI_UNSUPPORTED;
    *query->buffer_size = *query->memory_map_size;
  }
}

EfiStatus allocate_pages_below(uint32_t size, uint32_t* address, uint32_t ceiling) {
  // The last byte of the last whole page at or below the ceiling; 32-bit
  // wrap-around makes a ceiling of 0xffffffff its own maximum.
  const uint32_t maximum = ((ceiling + 1) & ~PAGE_MASK) - 1;
  EfiPhysicalAddress memory = maximum;
  const EfiStatus status = boot_services()->AllocatePages(
      AllocateMaxAddress, EfiLoaderData, static_cast<EfiUintn>(pages_for(size)), &memory);
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(memory);
  return status;
}

EfiStatus free_pages_for_size(uint32_t size, uint32_t address) {
  if (size == 0) return EFI_SUCCESS;
  const uint32_t pages = ((size - 1) >> PAGE_SHIFT) + 1;
  return boot_services()->FreePages(address, pages);
}

EfiStatus allocate_lowest(uint32_t size, uint32_t alignment, uint32_t* address,
                          uint32_t minimum) {
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn map_size = 0;
  EfiUintn descriptor_size = 0;
  EfiUintn buffer_size = 0;
  const MemoryMapQuery query{&map, &map_size, &descriptor_size, nullptr, nullptr, &buffer_size};
  EfiStatus status = fetch_memory_map(&query);
  if (status != EFI_SUCCESS) return status;

  if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;
  const uint64_t pages = pages_for(size);
  const uint64_t bytes = pages << PAGE_SHIFT;
  const uint64_t align_mask = uint64_t{alignment} - 1;

  status = EFI_NOT_FOUND;
  const uint8_t* cursor = reinterpret_cast<const uint8_t*>(map);
  for (EfiUintn offset = 0; map_size - offset >= descriptor_size; offset += descriptor_size) {
    const auto* d = reinterpret_cast<const EfiMemoryDescriptor*>(cursor + offset);
    if (d->Type != EfiConventionalMemory || d->NumberOfPages < pages) continue;
    // No sum here may wrap: a region past the top of the 64-bit space, or
    // a start that rounds up past it, would otherwise pass for one low in
    // memory.
    if (d->NumberOfPages > (UINT64_MAX - d->PhysicalStart) >> PAGE_SHIFT) continue;
    const uint64_t region_end = d->PhysicalStart + (d->NumberOfPages << PAGE_SHIFT);
    const uint64_t lowest = d->PhysicalStart > minimum ? d->PhysicalStart : minimum;
    const uint64_t start = ((lowest - 1) | align_mask) + 1;
    if (start < lowest || start > region_end || region_end - start < bytes) continue;
    const uint64_t end = start + bytes;
    // The stub addresses memory through 32 bits only.
    if (end > uint64_t{1} << 32) continue;
    EfiPhysicalAddress memory = start;
    if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData,
                                       static_cast<EfiUintn>(pages), &memory) == EFI_SUCCESS) {
      *address = static_cast<uint32_t>(start);
      status = EFI_SUCCESS;
      break;
    }
  }
  boot_services()->FreePool(map);
  return status;
}
