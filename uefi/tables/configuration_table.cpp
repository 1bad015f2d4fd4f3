#include "uefi/tables/configuration_table.h"

#include "tavro/string.h"
#include "uefi/firmware/system_table.h"

void* find_configuration_table(const EfiGuid& guid) {
  const EfiConfigurationTable* tables = system_table->ConfigurationTable;
  for (EfiUintn i = 0; i < system_table->NumberOfTableEntries; ++i) {
    if (TAVRO_LIBC(memcmp)(&tables[i].VendorGuid, &guid, sizeof guid) == 0) {
      return tables[i].VendorTable;
    }
  }
  return nullptr;
}
