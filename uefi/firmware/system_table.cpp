#include "uefi/firmware/system_table.h"

UEFI_VARIABLE EfiSystemTable* system_table = nullptr;

namespace {

// A success that brings no interface is `absent`, the call's own answer for
// a protocol that is not there: there is nothing to call.
EfiStatus take_interface(EfiStatus status, void* found, EfiStatus absent, void** interface) {
  if (status != EFI_SUCCESS) return status;
  if (found == nullptr) return absent;
  *interface = found;
  return EFI_SUCCESS;
}

}  // namespace

EfiStatus handle_protocol(EfiHandle handle, const EfiGuid* protocol, void** interface) {
  void* found = nullptr;
  const EfiStatus status = boot_services()->HandleProtocol(handle, protocol, &found);
  if (interface == nullptr) return status;
  return take_interface(status, found, EFI_UNSUPPORTED, interface);
}

EfiStatus locate_protocol(const EfiGuid* protocol, void** interface) {
  void* found = nullptr;
  const EfiStatus status = boot_services()->LocateProtocol(protocol, nullptr, &found);
  return take_interface(status, found, EFI_NOT_FOUND, interface);
}

EfiStatus locate_handles(const EfiGuid* protocol, EfiHandle* buffer, EfiUintn buffer_size,
                         EfiUintn* count) {
  EfiUintn size = buffer_size;
  const EfiStatus status =
      boot_services()->LocateHandle(ByProtocol, protocol, nullptr, &size, buffer);
  if (status != EFI_SUCCESS) return status;
  // Fewer bytes than the buffer: the rest is stale pool, no handles. More:
  // the firmware claims what it had no room for.
  if (size > buffer_size) size = buffer_size;
  *count = size / sizeof(EfiHandle);
  return EFI_SUCCESS;
}
