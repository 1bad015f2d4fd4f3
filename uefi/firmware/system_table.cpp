#include "uefi/firmware/system_table.h"

UEFI_VARIABLE EfiSystemTable* system_table = nullptr;

EfiStatus handle_protocol(EfiHandle handle, const EfiGuid* protocol, void** interface) {
  void* found = nullptr;
  const EfiStatus status = boot_services()->HandleProtocol(handle, protocol, &found);
  if (status != EFI_SUCCESS || interface == nullptr) return status;
  if (found == nullptr) return EFI_UNSUPPORTED;
  *interface = found;
  return EFI_SUCCESS;
}
