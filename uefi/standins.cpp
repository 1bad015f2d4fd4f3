#include "uefi/pci/pci_dma.h"

// Stand-in until the PCI bus-master stop lands.
void stop_pci_dma() {}
