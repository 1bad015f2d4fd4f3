#include "startup/device_tree_walk.h"

#include <libfdt.h>
#include <stdint.h>

namespace {

constexpr uint32_t kStructureAlignMask = sizeof(fdt32_t) - 1;
// The map's entries are 64-bit fields; the tree's base is only known to be
// word-aligned, which is as much as libfdt's word loads of them need.
constexpr uint32_t kReservationMapAlignMask = sizeof(fdt64_t) - 1;
// The first version that libfdt's copy takes; it also has the strings
// block's size.
constexpr uint32_t kFirstCopiedVersion = 16;

// A name libfdt found: inside the strings block for a version 17 tree, but
// for version 16 only inside the tree, so the block's bound is taken here.
bool name_inside_strings(const void* tree, const char* name) {
  const char* strings = static_cast<const char*>(tree) + fdt_off_dt_strings(tree);
  const uint32_t offset = static_cast<uint32_t>(name - strings);
  const uint32_t size = fdt_size_dt_strings(tree);
  return offset < size && memchr(name, '\0', size - offset) != nullptr;
}

// One pass over the tags, in the order every walk takes them: false when a
// tag leads back, a property's header runs past the block or, when names
// are asked for, a property's name is not inside the strings block.
bool walk_tags(const void* tree, bool names) {
  if ((fdt_off_dt_struct(tree) & kStructureAlignMask) != 0) return false;
  int offset = 0;
  for (;;) {
    int next = 0;
    const uint32_t tag = fdt_next_tag(tree, offset, &next);
    if (tag == FDT_END) return true;
    if (next <= offset) return false;
    // libfdt's step checks a property's tag, length and value; a negative
    // length leaves its name offset unchecked, which every lookup reads.
    if (tag == FDT_PROP && fdt_offset_ptr(tree, offset, sizeof(struct fdt_property)) == nullptr) {
      return false;
    }
    if (names && tag == FDT_PROP) {
      const char* name = nullptr;
      if (fdt_getprop_by_offset(tree, offset, &name, nullptr) == nullptr) return false;
      if (!name_inside_strings(tree, name)) return false;
    }
    offset = next;
  }
}

}  // namespace

extern "C" {

bool device_tree_walks_end(const void* tree) { return walk_tags(tree, false); }

bool device_tree_is_sound(const void* tree) {
  if (fdt_version(tree) < kFirstCopiedVersion) return walk_tags(tree, false);
  if ((fdt_off_mem_rsvmap(tree) & kReservationMapAlignMask) != 0) return false;
  return fdt_num_mem_rsv(tree) >= 0 && walk_tags(tree, true);
}

}  // extern "C"
