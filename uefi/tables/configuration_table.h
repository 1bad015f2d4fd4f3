// Readers of the firmware's configuration table.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/guid.h"
#include "uefi/firmware/types.h"

UEFI_HIDDEN_BEGIN

// The VendorTable of the first entry with the GUID, or null. Scans anew at
// every call.
void* find_configuration_table(const EfiGuid& guid);

// The firmware's device tree with its totalsize in *size, or null (*size
// untouched) when there is none or its header is refused.
void* tree_from_configuration_table(uint32_t* size);

UEFI_HIDDEN_END
