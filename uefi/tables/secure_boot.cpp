#include "uefi/tables/secure_boot.h"

#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"

namespace {

constexpr Char16 SECURE_BOOT_NAME[] = u"SecureBoot";
constexpr Char16 SETUP_MODE_NAME[] = u"SetupMode";
constexpr Char16 MOK_SB_STATE_NAME[] = u"MokSBStateRT";

// Every variable is read as one byte; a longer one fails to read.
EfiStatus read_byte_variable(const Char16* name, const EfiGuid& guid, uint32_t* attributes,
                             uint8_t* value) {
  EfiUintn size = 1;
  return runtime_services()->GetVariable(name, &guid, attributes, &size, value);
}

}  // namespace

SecureBootState read_secure_boot_state() {
  uint8_t secure_boot = 0;
  const EfiStatus status =
      read_byte_variable(SECURE_BOOT_NAME, EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return SECURE_BOOT_DISABLED;
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Could not determine UEFI Secure Boot status.\n");
    return SECURE_BOOT_UNKNOWN;
  }

  // An unreadable SetupMode counts as 0.
  uint8_t setup_mode = 0;
  read_byte_variable(SETUP_MODE_NAME, EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return SECURE_BOOT_DISABLED;

  // Validation turned off by the first-stage loader, for this boot only.
  uint32_t attributes = 0;
  uint8_t mok_state = 0;
  if (read_byte_variable(MOK_SB_STATE_NAME, MOK_VARIABLE_GUID, &attributes, &mok_state) ==
          EFI_SUCCESS &&
      (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1) {
    return SECURE_BOOT_DISABLED;
  }

  log_message(log_info "UEFI Secure Boot is enabled.\n");
  return SECURE_BOOT_ENABLED;
}
