// What a UEFI boot hands the kernel besides the registers.
#pragma once

#include "tests/probe/probe.h"

namespace probe {

// Reports the "tavro,uefi-*" and "tavro,initrd-*" properties of /chosen,
// the system table with the configuration tables installed for the kernel,
// the memory map (the kernel's own region and every runtime region) and the
// initial RAM disk, and checks them as the configuration asks. The tree has
// shown its magic.
void check_uefi_handover(const void* tree, const EntryState& entry, const ProbeConfig& config,
                         Verdict& verdict);

}  // namespace probe
