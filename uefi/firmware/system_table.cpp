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
