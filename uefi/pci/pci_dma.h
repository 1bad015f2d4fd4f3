// Quietens PCI devices before boot services end.
#pragma once

#include "uefi/firmware/placement.h"

UEFI_HIDDEN_BEGIN

void stop_pci_dma();

UEFI_HIDDEN_END
