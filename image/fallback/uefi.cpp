// Linked in place of the UEFI stub while the tree has none: the PE entry
// point refuses to boot.

#include <stdint.h>

namespace {
constexpr uint32_t kEfiUnsupported = 0x80000003;
}

extern "C" uint32_t uefi_boot_main(void* /*image_handle*/, void* /*system_table*/) {
  return kEfiUnsupported;
}
