#include "uefi/pci/pci_dma.h"
