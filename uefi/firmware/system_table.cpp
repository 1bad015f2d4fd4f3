#include "uefi/firmware/system_table.h"

UEFI_VARIABLE EfiSystemTable* system_table = nullptr;
