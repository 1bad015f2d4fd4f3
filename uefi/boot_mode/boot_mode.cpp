/*
 * Captures CPSR and the matching control register twice, on entry and after boot services end, in
 * one pool block published as a configuration table. record_boot_mode allocates and installs the
 * block and keeps its address in boot_mode_record; record_exit_mode later fills in the second half
 * through that pointer. On failure the pointer is null again.
 */
#include "uefi/boot_mode/boot_mode.h"

#include "tavro/arm/cpsr.h"
#include "tavro/arm/hyp.h"
#include "tavro/arm/id_mmfr.h"
#include "tavro/arm/sctlr.h"
#include "uefi/boot_mode/processor_state.h"
#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"

UEFI_VARIABLE constinit BootModeRecord* boot_mode_record = nullptr;

namespace {

bool in_hyp_mode(uint32_t cpsr) { return (cpsr & CPSR_MODE_MASK) == CPSR_MODE_HYP; }

// HSCTLR exists only in HYP mode; every other mode is reported by SCTLR.
uint32_t control_register(uint32_t cpsr) {
  return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

bool mmu_enabled(uint32_t cpsr, uint32_t control) {
  return (control & (in_hyp_mode(cpsr) ? HSCTLR_M : SCTLR_M)) != 0;
}

// The kernel is built for the long-descriptor translation table format.
bool has_long_descriptors(uint32_t id_mmfr0) {
  const uint32_t vmsa = id_mmfr0 & ID_MMFR0_VMSA_MASK;
  return vmsa >= ID_MMFR0_VMSA_LONG_FIRST && vmsa <= ID_MMFR0_VMSA_LONG_LAST;
}

}  // namespace

EfiStatus record_boot_mode() {
  const uint32_t cpsr = read_cpsr();
  const uint32_t control = control_register(cpsr);
  // Every mode other than HYP is printed as SVC.
  log_message(log_info "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
              mmu_enabled(cpsr, control) ? "en" : "dis");

  EfiBootServices* services = boot_services();
  void* block = nullptr;
  // Loader data is not reclaimed when boot services end, so the record can still be completed and
  // read afterwards.
  EfiStatus status = services->AllocatePool(EfiLoaderData, sizeof(BootModeRecord), &block);
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: allocate_pool() failed\n");
    return status;
  }
  BootModeRecord* record = static_cast<BootModeRecord*>(block);
  boot_mode_record = record;
  // The exit words are written only once boot services are gone.
  record->entry_cpsr = cpsr;
  record->entry_control = control;

  status = services->InstallConfigurationTable(&BOOT_MODE_RECORD_GUID, record);
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: install_configuration_table() failed\n");
    services->FreePool(record);
    boot_mode_record = nullptr;
    return status;
  }

  if (!has_long_descriptors(read_id_mmfr0())) {
    log_message(log_error "ERROR: This LPAE kernel is not supported by your CPU\n");
    // Installing a null table removes the entry. This comes before FreePool, so the configuration
    // table never points at freed memory.
    services->InstallConfigurationTable(&BOOT_MODE_RECORD_GUID, nullptr);
    services->FreePool(record);
    boot_mode_record = nullptr;
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// Needs an earlier record_boot_mode that returned EFI_SUCCESS, since the pointer is used
// unchecked. The mode is read afresh because it may differ from the one at entry.
void record_exit_mode() {
  const uint32_t cpsr = read_cpsr();
  boot_mode_record->exit_cpsr = cpsr;
  boot_mode_record->exit_control = control_register(cpsr);
}
