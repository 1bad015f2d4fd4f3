#include "uefi/memory/kernel_placement.h"

#include "tavro/image_layout.h"
#include "tavro/string.h"
#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"
#include "uefi/memory/memory_map.h"

namespace {

// The block holds the reservation wherever the block starts within its
// 2 MiB unit: the margins below and above it add up to 2 MiB.
constexpr uint32_t KERNEL_BLOCK_SIZE = 0x2200000;
constexpr uint32_t KERNEL_BASE_ALIGNMENT = 0x200000;
// The reservation starts this far above the base, so that the start-up
// path's translation table below the target lies inside it.
constexpr uint32_t RESERVE_OFFSET = KERNEL_LOAD_OFFSET - KERNEL_RESERVATION_BELOW;
constexpr uint32_t RESERVE_LENGTH = KERNEL_RESERVATION_SIZE;
static_assert(RESERVE_OFFSET == 0x3000);

}  // namespace

EfiStatus place_kernel_image(uint32_t* kernel_target, uint32_t* reserve_addr,
                             uint32_t* reserve_length) {
  uint32_t block = 0;
  const EfiStatus status = allocate_lowest(KERNEL_BLOCK_SIZE, EFI_PAGE_SIZE, &block, 0);
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  const uint32_t offset = block & (KERNEL_BASE_ALIGNMENT - 1);
  uint32_t base = block - offset;
  if (offset > RESERVE_OFFSET) {
    base += KERNEL_BASE_ALIGNMENT;
    log_message(log_info "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", block,
                base);
  }
  const uint32_t reserve = base + RESERVE_OFFSET;

  // The margins go back to the firmware; one that stays held is harmless.
  EfiBootServices* services = boot_services();
  if (reserve > block) services->FreePages(block, (reserve - block) / EFI_PAGE_SIZE);
  const uint32_t reserve_end = reserve + RESERVE_LENGTH;
  services->FreePages(reserve_end, (block + KERNEL_BLOCK_SIZE - reserve_end) / EFI_PAGE_SIZE);

  *kernel_target = base + KERNEL_LOAD_OFFSET;
  *reserve_addr = reserve;
  *reserve_length = RESERVE_LENGTH;
  log_message(log_debug "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *kernel_target,
              reserve);
  return EFI_SUCCESS;
}

EfiStatus relocate_image(uint32_t* image_addr, uint32_t image_size, uint32_t alloc_size,
                         uint32_t preferred_addr, uint32_t alignment, uint32_t min_addr) {
  if (image_addr == nullptr || *image_addr == 0 || image_size == 0 || alloc_size == 0 ||
      image_size > alloc_size) {
    return EFI_INVALID_PARAMETER;
  }
  EfiPhysicalAddress memory = preferred_addr;
  const EfiUintn pages = ((alloc_size - 1) / EFI_PAGE_SIZE) + 1;
  uint32_t target = preferred_addr;
  EfiStatus status = boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &memory);
  if (status != EFI_SUCCESS) {
    status = allocate_lowest(alloc_size, alignment, &target, min_addr);
    if (status != EFI_SUCCESS) {
      log_message(log_error "ERROR: Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  TAVRO_LIBC(memcpy)(physical_memory(target), physical_memory(*image_addr), image_size);
  *image_addr = target;
  return EFI_SUCCESS;
}
