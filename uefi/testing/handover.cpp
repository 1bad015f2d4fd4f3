#include "uefi/testing/handover.h"

#include "tavro/handover.h"

extern "C" void startup_from_uefi(uint32_t kernel_target, const void* device_tree,
                                  uint32_t tree_size) {
  throw fake::HandOver{kernel_target, device_tree, tree_size};
}
