// Stand-ins for the routines of the boot sequence that are built on their
// own branches. Each is deleted when its real routine lands. Memory
// placement and the exit do the least that lets a whole boot run.

#include <libfdt.h>

#include "uefi/exit/new_tree.h"
#include "uefi/firmware/system_table.h"
#include "uefi/memory/kernel_placement.h"
#include "uefi/memory/memory_map.h"

namespace {

// Rounds up in 64 bits, because size plus 4095 would wrap in 32 bits for sizes near 4 GiB. 4097
// bytes give 2 pages, 0xffffffff gives 0x100000, and 0 gives 0.
constexpr EfiUintn pages_for(uint32_t size) {
  return static_cast<EfiUintn>((uint64_t{size} + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE);
}

// The memory map in a new pool buffer with room for 8 more descriptors.
EfiStatus read_map(EfiMemoryDescriptor** map, EfiUintn* size, EfiUintn* key,
                   EfiUintn* descriptor_size, EfiUintn* buffer_size) {
  EfiBootServices* bs = boot_services();
  uint32_t version = 0;
  // The first guess of 1536 bytes holds 32 descriptors of 48 bytes. The loop goes round again
  // because allocating a larger buffer can itself change the map.
  for (EfiUintn guess = 32 * 48;;) {
    void* buffer = nullptr;
    EfiStatus status = bs->AllocatePool(EfiLoaderData, guess, &buffer);
    if (status != EFI_SUCCESS) return status;
    EfiUintn filled = guess;
    *descriptor_size = 0;
    status = bs->GetMemoryMap(&filled, static_cast<EfiMemoryDescriptor*>(buffer), key,
                              descriptor_size, &version);
    // A map that fits is still refused without the spare room, which the caller's retry after a
    // failed exit relies on. With 48-byte descriptors, 1200 filled bytes leave 336 of 1536, less
    // than the 384 wanted, so the next guess is 1200 + 384 = 1584.
    if (status == EFI_SUCCESS && guess - filled >= 8 * *descriptor_size) {
      *map = static_cast<EfiMemoryDescriptor*>(buffer);
      *size = filled;
      *buffer_size = guess;
      return EFI_SUCCESS;
    }
    // The buffer is given back before the status is looked at, so neither an error return nor
    // another round leaks it.
    bs->FreePool(buffer);
    if (status != EFI_SUCCESS && status != EFI_BUFFER_TOO_SMALL) return status;
    // On EFI_BUFFER_TOO_SMALL filled holds the size the firmware needs. The 48 stands in when the
    // firmware left the descriptor size at 0.
    guess = filled + 8 * (*descriptor_size != 0 ? *descriptor_size : 48);
  }
}

}  // namespace

// Stand-in until the memory-map helpers land.
EfiStatus allocate_pages_below(uint32_t size, uint32_t* address, uint32_t ceiling) {
  // AllocateMaxAddress takes the highest address the block may reach, so this is the last byte of
  // the last whole page under the ceiling. 0x12345678 gives 0x12344fff, and 0xffffffff wraps to 0
  // and back to 0xffffffff.
  EfiPhysicalAddress memory = ((ceiling + 1) & ~uint32_t{0xfff}) - 1;
  const EfiStatus status =
      boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &memory);
  // On failure *address keeps the caller's value.
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(memory);
  return status;
}

// Stand-in until the memory-map helpers land.
EfiStatus free_pages_for_size(uint32_t size, uint32_t address) {
  // Zero bytes make zero pages, so there is nothing to give back and the firmware is not called.
  if (size == 0) return EFI_SUCCESS;
  // The size must round to the same page count as the one given to the allocation, or part of the
  // block stays allocated.
  return boot_services()->FreePages(address, pages_for(size));
}

// Stand-in until the kernel placement lands: the first conventional region
// in map order that holds 34 MiB, trimmed to the 32 MiB reservation.
EfiStatus place_kernel_image(uint32_t* kernel_target, uint32_t* reserve_addr,
                             uint32_t* reserve_length) {
  // The extra 2 MiB pay for rounding the base up to a 2 MiB boundary, wherever the region starts.
  constexpr uint32_t BLOCK = 0x2200000;
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn size = 0, key = 0, descriptor_size = 0, buffer_size = 0;
  EfiStatus status = read_map(&map, &size, &key, &descriptor_size, &buffer_size);
  if (status != EFI_SUCCESS) return status;
  status = EFI_NOT_FOUND;
  uint64_t block = 0;
  // The step is the firmware's descriptor size, which may be larger than the struct, so the map
  // can't be indexed as an array.
  for (EfiUintn offset = 0; offset < size; offset += descriptor_size) {
    const auto* d = reinterpret_cast<const EfiMemoryDescriptor*>(
        reinterpret_cast<const uint8_t*>(map) + offset);
    if (d->Type != EfiConventionalMemory || d->NumberOfPages < BLOCK / EFI_PAGE_SIZE) continue;
    block = d->PhysicalStart;
    // A region can be listed as free and still refuse the allocation. The search then goes on with
    // the next one, and EFI_NOT_FOUND stands if none accepts.
    if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, BLOCK / EFI_PAGE_SIZE,
                                       &block) == EFI_SUCCESS) {
      status = EFI_SUCCESS;
      break;
    }
  }
  boot_services()->FreePool(map);
  if (status != EFI_SUCCESS) return status;
  const uint32_t start = static_cast<uint32_t>(block);
  const uint32_t off = start & 0x1fffff;
  // The reservation starts 0x3000 above a 2 MiB boundary. A start at most 0x3000 past a boundary
  // can use that boundary, otherwise the next one is taken. 0x40000000 stays the base, while
  // 0x40100000 moves it to 0x40200000.
  const uint32_t base = off <= 0x3000 ? start - off : (start | 0x1fffff) + 1;
  const uint32_t reserve = base + 0x3000;
  // Gives back the pages before the reservation. For a start of 0x40100000 the reservation is at
  // 0x40203000, so 0x103 pages go. A start exactly 0x3000 past a boundary leaves none, hence the
  // test.
  if (reserve > start) boot_services()->FreePages(start, (reserve - start) / EFI_PAGE_SIZE);
  // The tail is at least one page: the latest reservation begins 0x1ff000 into the block, for a
  // start 0x4000 past a boundary. A start of 0x40100000 gives back 0xfd pages.
  boot_services()->FreePages(reserve + 0x2000000,
                             (start + BLOCK - reserve - 0x2000000) / EFI_PAGE_SIZE);
  *kernel_target = base + 0x8000;
  *reserve_addr = reserve;
  *reserve_length = 0x2000000;
  return EFI_SUCCESS;
}

// Stand-in until the new tree and the exit land: the tree with /chosen,
// then ExitBootServices with one retry; no runtime map.
EfiStatus build_tree_and_exit_boot_services(EfiHandle image_handle, uint32_t* tree_out,
                                            uint64_t initrd_address, uint64_t initrd_size,
                                            const char* command_line, const void* source_tree,
                                            uint32_t source_size) {
  (void)source_size;
  EfiBootServices* bs = boot_services();
  uint64_t address = 0xffffffff;
  // The tree's pages are allocated before the map is read, since a later allocation would change
  // the map and make its key stale.
  if (bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, NEW_TREE_SIZE / EFI_PAGE_SIZE,
                        &address) != EFI_SUCCESS) {
    return EFI_LOAD_ERROR;
  }
  *tree_out = static_cast<uint32_t>(address);
  EfiMemoryDescriptor* map = nullptr;
  EfiUintn map_size = 0, key = 0, descriptor_size = 0, buffer_size = 0;
  EfiStatus status = read_map(&map, &map_size, &key, &descriptor_size, &buffer_size);
  if (status != EFI_SUCCESS) {
    free_pages_for_size(NEW_TREE_SIZE, static_cast<uint32_t>(address));
    return status;
  }
  void* tree = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  // For the failures from here on, with both the tree pages and the map buffer held. The statuses
  // of the calls that failed are replaced by EFI_LOAD_ERROR.
  auto fail = [&]() {
    free_pages_for_size(NEW_TREE_SIZE, static_cast<uint32_t>(address));
    bs->FreePool(map);
    return EFI_LOAD_ERROR;
  };
  if (source_tree != nullptr) {
    // The copy is opened at NEW_TREE_SIZE, which leaves free space for the properties added below.
    if (fdt_check_header(source_tree) != 0 ||
        fdt_open_into(source_tree, tree, NEW_TREE_SIZE) != 0) {
      return fail();
    }
  } else {
    if (fdt_create_empty_tree(tree, NEW_TREE_SIZE) != 0) return fail();
    const fdt32_t two = cpu_to_fdt32(2);
    fdt_setprop(tree, 0, "#address-cells", &two, sizeof two);
    fdt_setprop(tree, 0, "#size-cells", &two, sizeof two);
  }
  // Runs from the last entry down, because a deletion shifts the later entries and would make a
  // rising index skip some. A negative error count ends the loop at once.
  for (int i = fdt_num_mem_rsv(tree) - 1; i >= 0; --i) fdt_del_mem_rsv(tree, i);
  int chosen = fdt_subnode_offset(tree, 0, "chosen");
  if (chosen < 0) chosen = fdt_add_subnode(tree, 0, "chosen");
  if (chosen < 0) return fail();
  // libfdt returns 0 or a negative code, so the OR is nonzero if a call failed. Properties are
  // inserted after the start of their node, so the chosen offset stays valid throughout.
  int error = 0;
  if (command_line != nullptr && command_line[0] != 0) {
    error |= fdt_setprop_string(tree, chosen, "bootargs", command_line);
  }
  if (initrd_size != 0) {
    error |= fdt_setprop_u64(tree, chosen, "tavro,initrd-start", initrd_address);
    // The end is exclusive: 0x1000 bytes at 0x48000000 end at 0x48001000.
    error |= fdt_setprop_u64(tree, chosen, "tavro,initrd-end", initrd_address + initrd_size);
  }
  error |= fdt_setprop_u64(tree, chosen, "tavro,uefi-system-table",
                           reinterpret_cast<uintptr_t>(system_table));
  // The tree records the address of the map buffer, so the buffer must outlive this function and
  // is freed only by fail.
  error |= fdt_setprop_u64(tree, chosen, "tavro,uefi-mmap-start", reinterpret_cast<uintptr_t>(map));
  error |= fdt_setprop_u32(tree, chosen, "tavro,uefi-mmap-size", static_cast<uint32_t>(map_size));
  error |= fdt_setprop_u32(tree, chosen, "tavro,uefi-mmap-desc-size",
                           static_cast<uint32_t>(descriptor_size));
  error |= fdt_setprop_u32(tree, chosen, "tavro,uefi-mmap-desc-ver", 1);
  if (error != 0) return fail();
  fdt_pack(tree);
  status = bs->ExitBootServices(image_handle, key);
  // This status means the key no longer matches the current map. The map is read again into the
  // same buffer, using its whole capacity, and the new key gets one more try.
  if (status == EFI_INVALID_PARAMETER) {
    EfiUintn size = buffer_size;
    uint32_t version = 0;
    status = bs->GetMemoryMap(&size, map, &key, &descriptor_size, &version);
    if (status == EFI_SUCCESS) status = bs->ExitBootServices(image_handle, key);
  }
  return status == EFI_SUCCESS ? EFI_SUCCESS : fail();
}
