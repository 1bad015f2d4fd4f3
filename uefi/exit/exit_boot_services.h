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
};

using ExitCallback = EfiStatus (*)(const MemoryMapQuery* query, void* context);

EfiStatus exit_boot_services_with_retry(EfiHandle image_handle, const MemoryMapQuery* query,
                                        void* context, ExitCallback callback);

// The callback: packs the runtime regions and rewrites the tree's
// memory-map placeholders.
EfiStatus refresh_memory_map_properties(const MemoryMapQuery* query, void* context);

UEFI_HIDDEN_END
