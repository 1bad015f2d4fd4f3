#include "uefi/exit/new_tree.h"

#include <libfdt.h>

#include "startup/device_tree_walk.h"
#include "tavro/string.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/exit/exit_boot_services.h"
#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"
#include "uefi/memory/memory_map.h"

namespace {

constexpr uint32_t GENERATED_ROOT_CELLS = 2;
constexpr uint32_t PLACEHOLDER_32 = 0xffffffff;
constexpr uint64_t PLACEHOLDER_64 = 0xffffffffffffffff;

int set_u64(void* tree, int node, const char* name, uint64_t value) {
  const fdt64_t big_endian = cpu_to_fdt64(value);
  return fdt_setprop(tree, node, name, &big_endian, sizeof big_endian);
}

int set_u32(void* tree, int node, const char* name, uint32_t value) {
  const fdt32_t big_endian = cpu_to_fdt32(value);
  return fdt_setprop(tree, node, name, &big_endian, sizeof big_endian);
}

// The source copied into the 2 MiB buffer, or an empty tree in it.
bool open_tree(void* tree, const void* source, uint32_t source_size) {
  if (source == nullptr) {
    if (fdt_create_empty_tree(tree, NEW_TREE_SIZE) != 0) return false;
    const int root = fdt_path_offset(tree, "/");
    set_u32(tree, root, "#address-cells", GENERATED_ROOT_CELLS);
    set_u32(tree, root, "#size-cells", GENERATED_ROOT_CELLS);
    return true;
  }
  if (fdt_check_header(source) != 0) {
    log_message(log_error "ERROR: Device Tree header not valid!\n");
    return false;
  }
  if (source_size != 0 && source_size < fdt_totalsize(source)) {
    log_message(log_error "ERROR: Truncated device tree! foo!\n");
    return false;
  }
  // Looping tags, unaligned blocks, a reservation map without its end or
  // names outside the strings block would hang or overrun the copy, or
  // let the names run into the properties written below.
  if (!device_tree_is_sound(source)) {
    log_message(log_error "ERROR: Device Tree header not valid!\n");
    return false;
  }
  return fdt_open_into(source, tree, NEW_TREE_SIZE) == 0;
}

bool fill_chosen(void* tree, uint64_t initrd_address, uint64_t initrd_size,
                 const char* command_line) {
  int chosen = fdt_subnode_offset(tree, 0, "chosen");
  if (chosen < 0) chosen = fdt_add_subnode(tree, 0, "chosen");
  if (chosen < 0) return false;

  if (command_line != nullptr && command_line[0] != '\0') {
    const int length = static_cast<int>(TAVRO_LIBC(strlen)(command_line) + 1);
    if (fdt_setprop(tree, chosen, "bootargs", command_line, length) != 0) return false;
  }
  if (initrd_size != 0) {
    if (set_u64(tree, chosen, "tavro,initrd-start", initrd_address) != 0) return false;
    if (set_u64(tree, chosen, "tavro,initrd-end", initrd_address + initrd_size) != 0) {
      return false;
    }
  }
  const uint64_t table = reinterpret_cast<uintptr_t>(system_table);
  // The memory-map properties get their final lengths now: the exit
  // rewrites them in place, when the tree may no longer grow.
  return set_u64(tree, chosen, "tavro,uefi-system-table", table) == 0 &&
         set_u64(tree, chosen, "tavro,uefi-mmap-start", PLACEHOLDER_64) == 0 &&
         set_u32(tree, chosen, "tavro,uefi-mmap-size", PLACEHOLDER_32) == 0 &&
         set_u32(tree, chosen, "tavro,uefi-mmap-desc-size", PLACEHOLDER_32) == 0 &&
         set_u32(tree, chosen, "tavro,uefi-mmap-desc-ver", PLACEHOLDER_32) == 0;
}

bool construct_tree(void* tree, uint64_t initrd_address, uint64_t initrd_size,
                    const char* command_line, const void* source, uint32_t source_size) {
  if (!open_tree(tree, source, source_size)) return false;
  // The kernel learns of reserved memory from the UEFI map alone.
  for (int i = fdt_num_mem_rsv(tree) - 1; i >= 0; --i) fdt_del_mem_rsv(tree, i);
  if (!fill_chosen(tree, initrd_address, initrd_size, command_line)) return false;
  fdt_pack(tree);
  return true;
}

// The release path of every failure after the tree's pages were allocated.
EfiStatus release_tree(uint32_t tree, EfiMemoryDescriptor* first_map) {
  free_pages_for_size(NEW_TREE_SIZE, tree);
  boot_services()->FreePool(first_map);
  return EFI_LOAD_ERROR;
}

}  // namespace

EfiStatus build_tree_and_exit_boot_services(EfiHandle image_handle, uint32_t* tree_out,
                                            uint64_t initrd_address, uint64_t initrd_size,
                                            const char* command_line, const void* source_tree,
                                            uint32_t source_size) {
  // The first read's buffer becomes the copies of the runtime descriptors;
  // every later read goes into a buffer of its own.
  EfiMemoryDescriptor* first_map = nullptr;
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn map_size = 0;
  EfiUintn descriptor_size = 0;
  uint32_t descriptor_version = 0;
  EfiUintn map_key = 0;
  EfiUintn buffer_size = 0;
  MemoryMapQuery query{&first_map,          &map_size, &descriptor_size,
                       &descriptor_version, &map_key,  &buffer_size};
  const EfiStatus status = fetch_memory_map(&query);
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Unable to retrieve UEFI memory map.\n");
    return status;
  }
  log_message(log_info "Exiting boot services...\n");
  query.memory_map = &map;
  const EfiUintn copies_size = buffer_size;

  if (allocate_pages_below(NEW_TREE_SIZE, tree_out, 0xffffffff) != EFI_SUCCESS) {
    log_message(log_error "ERROR: Unable to allocate memory for new device tree.\n");
    boot_services()->FreePool(first_map);
    return EFI_LOAD_ERROR;
  }
  void* tree = physical_memory(*tree_out);

  if (!construct_tree(tree, initrd_address, initrd_size, command_line, source_tree,
                      source_size)) {
    log_message(log_error "ERROR: Unable to construct new device tree.\n");
    return release_tree(*tree_out, first_map);
  }

  uint32_t runtime_count = 0;
  ExitContext context{first_map, &runtime_count, tree, copies_size};
  if (exit_boot_services_with_retry(image_handle, &query, &context,
                                    refresh_memory_map_properties) != EFI_SUCCESS) {
    log_message(log_error "ERROR: Exit boot services failed.\n");
    return release_tree(*tree_out, first_map);
  }

  // Boot services are gone: no service but SetVirtualAddressMap from here.
  if (!boot_options.novamap) set_runtime_virtual_map(&query, &context);
  return EFI_SUCCESS;
}
