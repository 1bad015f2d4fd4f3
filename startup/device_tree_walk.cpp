#include "startup/device_tree_walk.h"

#include <libfdt.h>
#include <stdint.h>

namespace {

constexpr uint32_t kStructureAlignMask = sizeof(fdt32_t) - 1;
// The map's entries are 64-bit fields; the tree's base is only known to be
// word-aligned, which is as much as libfdt's word loads of them need.
constexpr uint32_t kReservationMapAlignMask = sizeof(fdt64_t) - 1;

// A name libfdt found: inside the strings block for a version 17 tree, but
// for older ones only inside the tree, so the block's bound is taken here.
bool name_inside_strings(const void* tree, const char* name) {
  const char* strings = static_cast<const char*>(tree) + fdt_off_dt_strings(tree);
  const uint32_t offset = static_cast<uint32_t>(name - strings);
  const uint32_t size = fdt_size_dt_strings(tree);
  return offset < size && memchr(name, '\0', size - offset) != nullptr;
}

}  // namespace

extern "C" {

bool device_tree_walks_end(const void* tree) {
  if ((fdt_off_dt_struct(tree) & kStructureAlignMask) != 0) return false;
  int offset = 0;
  for (;;) {
    int next = 0;
    const uint32_t tag = fdt_next_tag(tree, offset, &next);
    if (tag == FDT_END) return true;
    if (next <= offset) return false;
    if (tag == FDT_PROP) {
      const char* name = nullptr;
      if (fdt_getprop_by_offset(tree, offset, &name, nullptr) == nullptr) return false;
      if (!name_inside_strings(tree, name)) return false;
    }
    offset = next;
  }
}

bool device_tree_is_sound(const void* tree) {
  if ((fdt_off_mem_rsvmap(tree) & kReservationMapAlignMask) != 0) return false;
  return fdt_num_mem_rsv(tree) >= 0 && device_tree_walks_end(tree);
}

}  // extern "C"
