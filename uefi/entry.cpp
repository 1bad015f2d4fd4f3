// PE entry point of the image (AddressOfEntryPoint), called by the firmware
// under the AAPCS with the image handle and the system table.

#include "uefi/entry.h"

#include "uefi/firmware/system_table.h"

UEFI_VARIABLE constinit uint64_t runtime_virtual_base = 0x20000000;
UEFI_VARIABLE constinit uint8_t flat_runtime_mapping = 0;

extern "C" EfiStatus uefi_boot_main(EfiHandle image_handle, EfiSystemTable* table) {
  (void)image_handle;
  system_table = table;
  // The boot sequence is not wired up yet.
  return EFI_UNSUPPORTED;
}
