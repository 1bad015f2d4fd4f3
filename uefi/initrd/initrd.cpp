// Whoever started the image offers the disk through Load File 2 on a handle
// with our vendor media path: one call for the size, one into the pages.

#include "uefi/initrd/initrd.h"

#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"
#include "uefi/memory/memory_map.h"

namespace {

// Nothing offered, or no room for it: boot without a disk.
EfiStatus unless_not_found(EfiStatus status, uint32_t* address, uint32_t* size,
                           uint32_t* allocated_size) {
  if (status != EFI_NOT_FOUND) return status;
  *address = 0;
  *size = 0;
  *allocated_size = 0;
  return EFI_SUCCESS;
}

}  // namespace

EfiStatus load_initrd_from_media_path(const EfiLoadedImageProtocol* image, uint32_t* address,
                                      uint32_t* size, uint32_t preferred_ceiling,
                                      uint32_t absolute_ceiling, uint32_t* allocated_size) {
  (void)image;
  (void)preferred_ceiling;
  if (address == nullptr || size == nullptr || allocated_size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EfiBootServices* services = boot_services();

  // The firmware only moves the pointer past what it matched; the path
  // itself is never written.
  auto* path = reinterpret_cast<EfiDevicePathProtocol*>(
      const_cast<InitrdDevicePath*>(&InitrdMediaPath));
  EfiHandle handle = nullptr;
  EfiStatus status = services->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
  if (status != EFI_SUCCESS) return unless_not_found(status, address, size, allocated_size);
  void* interface = nullptr;
  status = handle_protocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) return unless_not_found(status, address, size, allocated_size);
  auto* load_file = static_cast<EfiLoadFile2Protocol*>(interface);

  EfiUintn query = 0;
  status = load_file->LoadFile(load_file, path, 0, &query, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL || query > LARGEST_PAGED_SIZE) return EFI_LOAD_ERROR;
  const uint32_t disk_size = static_cast<uint32_t>(query);

  uint32_t pages = 0;
  status = allocate_pages_below(disk_size, &pages, absolute_ceiling);
  if (status != EFI_SUCCESS) return unless_not_found(status, address, size, allocated_size);

  // A provider that claims to have written more than the size it gave and
  // was given cannot be believed: the disk is not used.
  EfiUintn loaded = disk_size;
  status = load_file->LoadFile(load_file, path, 0, &loaded,
                               physical_memory(pages));
  if (status != EFI_SUCCESS || loaded > disk_size) {
    free_pages_for_size(disk_size, pages);
    return EFI_LOAD_ERROR;
  }

  *address = pages;
  *size = static_cast<uint32_t>(loaded);
  *allocated_size = disk_size;
  log_message(log_info "Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\n");
  return EFI_SUCCESS;
}
