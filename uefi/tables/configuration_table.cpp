#include "uefi/tables/configuration_table.h"

#include <libfdt.h>

#include "startup/device_tree_walk.h"
#include "tavro/string.h"
#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"

void* find_configuration_table(const EfiGuid& guid) {
  const EfiConfigurationTable* tables = system_table->ConfigurationTable;
  for (EfiUintn i = 0; i < system_table->NumberOfTableEntries; ++i) {
    if (TAVRO_LIBC(memcmp)(&tables[i].VendorGuid, &guid, sizeof guid) == 0) {
      return tables[i].VendorTable;
    }
  }
  return nullptr;
}

void* tree_from_configuration_table(uint32_t* size) {
  void* tree = find_configuration_table(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  // A tree that passes the header check can still hang, mislead or
  // overrun libfdt's walks and its copy of it.
  if (fdt_check_header(tree) != 0 || !device_tree_is_sound(tree)) {
    log_message(log_error "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = fdt_totalsize(tree);
  return tree;
}
