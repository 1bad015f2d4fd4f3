#include "uefi/exit/exit_boot_services.h"

#include <libfdt.h>

#include "tavro/string.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/entry.h"
#include "uefi/firmware/system_table.h"
#include "uefi/pci/pci_dma.h"

namespace {

constexpr uint64_t RUNTIME_SMALL_ALIGNMENT = 0x10000;
constexpr uint64_t RUNTIME_LARGE_ALIGNMENT = 0x200000;

uint64_t round_up(uint64_t value, uint64_t alignment) {
  return ((value - 1) | (alignment - 1)) + 1;
}

EfiMemoryDescriptor* descriptor_at(EfiMemoryDescriptor* map, EfiUintn offset) {
  return reinterpret_cast<EfiMemoryDescriptor*>(reinterpret_cast<uint8_t*>(map) + offset);
}

int replace_u64(void* tree, int node, const char* name, uint64_t value) {
  const fdt64_t big_endian = cpu_to_fdt64(value);
  return fdt_setprop_inplace(tree, node, name, &big_endian, sizeof big_endian);
}

int replace_u32(void* tree, int node, const char* name, uint32_t value) {
  const fdt32_t big_endian = cpu_to_fdt32(value);
  return fdt_setprop_inplace(tree, node, name, &big_endian, sizeof big_endian);
}

}  // namespace

EfiStatus exit_boot_services_with_retry(EfiHandle image_handle, const MemoryMapQuery* query,
                                        void* context, ExitCallback callback) {
  EfiBootServices* services = boot_services();
  EfiStatus status = fetch_memory_map(query);
  if (status != EFI_SUCCESS) return status;
  status = callback(query, context);
  if (status != EFI_SUCCESS) {
    services->FreePool(*query->memory_map);
    return status;
  }
  if (boot_options.disable_early_pci_dma) stop_pci_dma();

  status = services->ExitBootServices(image_handle, *query->memory_map_key);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The map changed since it was read (the PCI stop may have changed it):
  // read it again into the same buffer, which has room for some growth.
  *query->memory_map_size = *query->buffer_size;
  status = services->GetMemoryMap(query->memory_map_size, *query->memory_map,
                                  query->memory_map_key, query->descriptor_size,
                                  query->descriptor_version);
  if (status != EFI_SUCCESS) return status;
  if (!memory_map_usable(*query->memory_map_size, *query->buffer_size, *query->descriptor_size)) {
    return EFI_UNSUPPORTED;
  }
  status = callback(query, context);
  if (status != EFI_SUCCESS) return status;
  return services->ExitBootServices(image_handle, *query->memory_map_key);
}

bool assign_runtime_virtual_addresses(EfiMemoryDescriptor* map, EfiUintn map_size,
                                      EfiUintn descriptor_size, void* copies,
                                      EfiUintn copies_size, uint32_t* count) {
  if (!memory_descriptor_size_usable(descriptor_size)) return false;
  uint64_t base = runtime_virtual_base;
  uint8_t* next_copy = static_cast<uint8_t*>(copies);
  const EfiUintn used = static_cast<EfiUintn>(*count) * descriptor_size;
  EfiUintn copies_left = used <= copies_size ? copies_size - used : 0;
  for (EfiUintn offset = 0; map_size - offset >= descriptor_size; offset += descriptor_size) {
    EfiMemoryDescriptor* d = descriptor_at(map, offset);
    if ((d->Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    if (boot_options.novamap) {
      d->VirtualStart = d->PhysicalStart;
      continue;
    }
    if (copies_left < descriptor_size) return false;

    d->VirtualStart = d->PhysicalStart;
    if (!flat_runtime_mapping) {
      // Regions keep their offset within 64 KiB; a large region on a 2 MiB
      // boundary keeps that boundary, so that it can be mapped in sections.
      const uint64_t offset_in_unit = d->PhysicalStart & (RUNTIME_SMALL_ALIGNMENT - 1);
      const uint64_t size = d->NumberOfPages * EFI_PAGE_SIZE + offset_in_unit;
      const bool large = d->PhysicalStart % RUNTIME_LARGE_ALIGNMENT == 0 &&
                         size >= RUNTIME_LARGE_ALIGNMENT;
      base = round_up(base, large ? RUNTIME_LARGE_ALIGNMENT : RUNTIME_SMALL_ALIGNMENT);
      d->VirtualStart = base + offset_in_unit;
      base += size;
    }
    TAVRO_LIBC(memcpy)(next_copy + static_cast<EfiUintn>(*count) * descriptor_size, d,
                       descriptor_size);
    copies_left -= descriptor_size;
    *count += 1;
  }
  return true;
}

EfiStatus refresh_memory_map_properties(const MemoryMapQuery* query, void* context) {
  const ExitContext* exit = static_cast<const ExitContext*>(context);
  *exit->runtime_count = 0;
  if (!assign_runtime_virtual_addresses(*query->memory_map, *query->memory_map_size,
                                        *query->descriptor_size, exit->runtime_descriptors,
                                        exit->runtime_buffer_size, exit->runtime_count)) {
    return EFI_LOAD_ERROR;
  }

  void* tree = exit->new_tree;
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) return EFI_LOAD_ERROR;
  const uint64_t map_address = reinterpret_cast<uintptr_t>(*query->memory_map);
  if (replace_u64(tree, chosen, "tavro,uefi-mmap-start", map_address) != 0 ||
      replace_u32(tree, chosen, "tavro,uefi-mmap-size",
                  static_cast<uint32_t>(*query->memory_map_size)) != 0 ||
      replace_u32(tree, chosen, "tavro,uefi-mmap-desc-size",
                  static_cast<uint32_t>(*query->descriptor_size)) != 0 ||
      replace_u32(tree, chosen, "tavro,uefi-mmap-desc-ver", *query->descriptor_version) != 0) {
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

void set_runtime_virtual_map(const MemoryMapQuery* query, const ExitContext* context) {
  const EfiUintn descriptor_size = *query->descriptor_size;
  const EfiStatus status = runtime_services()->SetVirtualAddressMap(
      static_cast<EfiUintn>(*context->runtime_count) * descriptor_size, descriptor_size,
      *query->descriptor_version, static_cast<EfiMemoryDescriptor*>(context->runtime_descriptors));
  if (status == EFI_SUCCESS) return;
  // The firmware stays in physical mode: no region has a virtual address.
  EfiMemoryDescriptor* map = *query->memory_map;
  const EfiUintn map_size = *query->memory_map_size;
  for (EfiUintn offset = 0; map_size - offset >= descriptor_size; offset += descriptor_size) {
    EfiMemoryDescriptor* d = descriptor_at(map, offset);
    if ((d->Attribute & EFI_MEMORY_RUNTIME) != 0) d->VirtualStart = 0;
  }
}
