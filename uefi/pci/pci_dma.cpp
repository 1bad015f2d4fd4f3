// Two passes over the PCI I/O handles: the first takes the UEFI drivers off
// every device behind a bridge (bus > 0) except VGA, so that none of them
// keeps DMA running; the second stops the bridges themselves from
// forwarding bus-master cycles. Nothing here may stop the boot.

#include "uefi/pci/pci_dma.h"

#include "uefi/firmware/guid.h"
#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"
#include "uefi/pci/pci_config.h"

namespace {

EfiPciIoProtocol* open_pci_io(EfiHandle handle) {
  void* interface = nullptr;
  if (handle_protocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<EfiPciIoProtocol*>(interface);
}

bool read_config_word(EfiPciIoProtocol* pci, uint32_t offset, uint16_t* value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

void disconnect_off_bus_zero(EfiHandle handle) {
  EfiPciIoProtocol* pci = open_pci_io(handle);
  if (pci == nullptr) return;
  EfiUintn segment, bus, device, function;
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS) return;
  if (bus == 0) return;
  uint16_t class_word;
  if (!read_config_word(pci, PCI_CLASS_WORD_OFFSET, &class_word)) return;
  // The console may be on it.
  if (class_word == PCI_CLASS_DISPLAY_VGA) return;
  boot_services()->DisconnectController(handle, nullptr, nullptr);
}

void clear_bridge_bus_master(EfiHandle handle) {
  EfiPciIoProtocol* pci = open_pci_io(handle);
  if (pci == nullptr) return;
  uint16_t class_word;
  if (!read_config_word(pci, PCI_CLASS_WORD_OFFSET, &class_word)) return;
  if (class_word != PCI_CLASS_BRIDGE_PCI) return;
  uint16_t command;
  if (!read_config_word(pci, PCI_COMMAND_OFFSET, &command)) return;
  if ((command & PCI_COMMAND_BUS_MASTER) == 0) return;
  command = static_cast<uint16_t>(command & ~PCI_COMMAND_BUS_MASTER);
  if (pci->Pci.Write(pci, EfiPciIoWidthUint16, PCI_COMMAND_OFFSET, 1, &command) != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to disable PCI busmastering\n");
  }
}

}  // namespace

void stop_pci_dma() {
  EfiBootServices* services = boot_services();
  EfiUintn size = 0;
  EfiStatus status =
      services->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) {
    log_message(log_error "ERROR: Failed to locate PCI I/O handles'\n");
    return;
  }

  void* pool = nullptr;
  if (services->AllocatePool(EfiLoaderData, size, &pool) != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  EfiHandle* handles = static_cast<EfiHandle*>(pool);
  EfiUintn count = 0;
  if (locate_handles(&EFI_PCI_IO_PROTOCOL_GUID, handles, size, &count) != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to locate PCI I/O handles'\n");
    services->FreePool(pool);
    return;
  }

  for (EfiUintn i = 0; i < count; ++i) disconnect_off_bus_zero(handles[i]);
  for (EfiUintn i = 0; i < count; ++i) clear_bridge_bus_master(handles[i]);
  services->FreePool(pool);
}
