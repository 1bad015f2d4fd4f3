// Device trees for the stub's tests, built with libfdt in firmware memory
// below 4 GiB, as firmware or a file would hand them over.
#pragma once

#include <libfdt.h>

#include <cstring>
#include <string>

#include "uefi/testing/fake_firmware.h"

namespace test_trees {

// A packed tree with a "tavro,test-board" root, a chosen node holding
// "bootargs" = old_bootargs (when given) and one memory reservation, in a
// block of room bytes.
inline void* board_tree(fake::FakeFirmware& firmware, size_t room = 4096,
                        const char* old_bootargs = nullptr) {
  void* tree = firmware.firmware_memory(room);
  if (fdt_create_empty_tree(tree, static_cast<int>(room)) != 0) return nullptr;
  fdt_setprop_string(tree, 0, "compatible", "tavro,test-board");
  fdt_add_mem_rsv(tree, 0x48000000, 0x1000);
  const int chosen = fdt_add_subnode(tree, 0, "chosen");
  if (old_bootargs != nullptr) fdt_setprop_string(tree, chosen, "bootargs", old_bootargs);
  const int node = fdt_add_subnode(tree, 0, "board");
  fdt_setprop_u32(tree, node, "tavro,value", 7);
  fdt_pack(tree);
  return tree;
}

// The board tree whose first property's length leads the walk back to its
// own tag: the header passes libfdt's check, every walk would loop.
inline void* looping_tree(fake::FakeFirmware& firmware) {
  void* tree = board_tree(firmware);
  const int property = fdt_first_property_offset(tree, 0);
  uint8_t* length = static_cast<uint8_t*>(tree) + fdt_off_dt_struct(tree) + property + 4;
  const fdt32_t back = cpu_to_fdt32(static_cast<uint32_t>(-12));
  memcpy(length, &back, sizeof back);
  return tree;
}

inline void* bad_magic_tree(fake::FakeFirmware& firmware) {
  void* tree = board_tree(firmware);
  static_cast<uint8_t*>(tree)[0] ^= 0xff;
  return tree;
}

inline std::vector<uint8_t> bytes_of(const void* tree) {
  const uint8_t* p = static_cast<const uint8_t*>(tree);
  return std::vector<uint8_t>(p, p + fdt_totalsize(tree));
}

// A property's value as a string ("" included), or "<absent>".
inline std::string property_text(const void* tree, const char* path, const char* name) {
  const int node = fdt_path_offset(tree, path);
  if (node < 0) return "<absent>";
  int length = 0;
  const void* value = fdt_getprop(tree, node, name, &length);
  if (value == nullptr) return "<absent>";
  return std::string(static_cast<const char*>(value), static_cast<size_t>(length));
}

inline uint64_t property_u64(const void* tree, const char* path, const char* name) {
  const int node = fdt_path_offset(tree, path);
  int length = 0;
  const void* value = node < 0 ? nullptr : fdt_getprop(tree, node, name, &length);
  if (value == nullptr) return ~uint64_t{0};
  if (length == 4) return fdt32_ld(static_cast<const fdt32_t*>(value));
  if (length == 8) return fdt64_ld(static_cast<const fdt64_t*>(value));
  return ~uint64_t{0} - 1;
}

}  // namespace test_trees
