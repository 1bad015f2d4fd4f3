// Leaving boot services with one retry, the memory-map properties of the
// new tree, and the runtime virtual map.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/types.h"
#include "uefi/memory/memory_map.h"

UEFI_HIDDEN_BEGIN

struct ExitContext {
  void* runtime_descriptors;  // the copies buffer for SetVirtualAddressMap
  uint32_t* runtime_count;
  void* new_tree;
  EfiUintn runtime_buffer_size;  // bytes: no copy is written beyond them
};

using ExitCallback = EfiStatus (*)(const MemoryMapQuery* query, void* context);

// Reads the map, runs the callback on it and leaves boot services with its
// key; a refused key gets one more read into the same buffer, callback and
// attempt. The PCI stop, when asked for, runs before the first attempt only.
EfiStatus exit_boot_services_with_retry(EfiHandle image_handle, const MemoryMapQuery* query,
                                        void* context, ExitCallback callback);

// The callback: packs the runtime regions and rewrites the tree's
// memory-map placeholders. EFI_LOAD_ERROR when the copies would not fit or
// the tree cannot take the values in place.
EfiStatus refresh_memory_map_properties(const MemoryMapQuery* query, void* context);

// Sets VirtualStart of every runtime descriptor of the map and copies each
// (unless novamap) into copies, counting them in *count. False, with the
// descriptors from the first one that has no room left untouched, when
// copies_size bytes cannot hold another copy.
bool assign_runtime_virtual_addresses(EfiMemoryDescriptor* map, EfiUintn map_size,
                                      EfiUintn descriptor_size, void* copies,
                                      EfiUintn copies_size, uint32_t* count);

// After the exit: hands the copies to SetVirtualAddressMap; when the
// firmware refuses them, the map of the query says that no runtime region
// has a virtual address.
void set_runtime_virtual_map(const MemoryMapQuery* query, const ExitContext* context);

UEFI_HIDDEN_END
