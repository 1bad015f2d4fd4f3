// Reads the memory banks of a flattened device tree: the "reg" (or
// "tavro,usable-memory") entries of every node whose "device_type" is
// "memory". Everything goes through libfdt, which bounds each access by the
// tree's header; the cells are read as aligned big-endian words.

#include "startup/memory_start.h"

#include "startup/device_tree_walk.h"

#include <libfdt.h>

namespace {

constexpr uint32_t kNoBank = 0xffffffff;
constexpr uint32_t kMaxCells = 2;
constexpr uint32_t kBankAlignMask = 0x1fffff;  // 2 MiB - 1
constexpr uintptr_t kCellAlignMask = sizeof(fdt32_t) - 1;

uint32_t load_cell(const fdt32_t* cell) { return fdt32_to_cpu(*cell); }

// The node's bank description: "tavro,usable-memory" when present (even
// if it holds no whole entry), else "reg". False when it has neither.
bool bank_cells(const void* tree, int node, const fdt32_t** cells, int* length) {
  const void* value = fdt_getprop(tree, node, "tavro,usable-memory", length);
  if (value == nullptr) value = fdt_getprop(tree, node, "reg", length);
  if (value == nullptr) return false;
  *cells = static_cast<const fdt32_t*>(value);
  return true;
}

bool is_memory_node(const void* tree, int node) {
  const char* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", nullptr));
  return type != nullptr && strcmp(type, "memory") == 0;
}

}  // namespace

extern "C" {

uint32_t root_cell_count(const void* tree, const char* name) {
  const int root = fdt_path_offset(tree, "/");
  if (root < 0) return 1;
  int length = 0;
  const void* value = fdt_getprop(tree, root, name, &length);
  if (value == nullptr || length < static_cast<int>(sizeof(fdt32_t))) return 1;
  return load_cell(static_cast<const fdt32_t*>(value));
}

uint32_t memory_start_from_tree(uint32_t provisional_start, const void* tree) {
  // Cells are read with aligned word loads (the MMU may be off): a tree
  // that is not word-aligned counts as no tree, like a null one.
  if (tree == nullptr || (reinterpret_cast<uintptr_t>(tree) & kCellAlignMask) != 0) {
    return provisional_start;
  }
  const fdt32_t* header = static_cast<const fdt32_t*>(tree);
  if (load_cell(header) != FDT_MAGIC) return provisional_start;
  // A structure block off its word alignment would have libfdt read tags and
  // cells unaligned, which faults with the MMU off: such a tree is damaged,
  // like one whose tags loop. What only libfdt's writers need is not asked.
  if (!device_tree_walks_end(tree)) return provisional_start;

  const uint32_t address_cells = root_cell_count(tree, "#address-cells");
  const uint32_t size_cells = root_cell_count(tree, "#size-cells");
  // Entries need an address and a size cell; zero counts are refused like
  // counts above two.
  if (address_cells > kMaxCells || size_cells > kMaxCells) return provisional_start;
  if (address_cells == 0 || size_cells == 0) return provisional_start;
  const uint32_t entry_cells = address_cells + size_cells;

  int node = fdt_next_node(tree, -1, nullptr);
  if (node < 0) return provisional_start;

  uint32_t lowest = kNoBank;
  for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
    if (!is_memory_node(tree, node)) continue;
    const fdt32_t* cells = nullptr;
    int length = 0;
    if (!bank_cells(tree, node, &cells, &length) || length < 0) continue;
    const uint32_t cell_count = static_cast<uint32_t>(length) / sizeof(fdt32_t);
    for (uint32_t at = 0; at + entry_cells <= cell_count; at += entry_cells) {
      const fdt32_t* entry = cells + at;
      uint64_t size = load_cell(entry + address_cells + size_cells - 1);
      if (size_cells == 2) size |= static_cast<uint64_t>(load_cell(entry + address_cells)) << 32;
      if (size == 0) continue;
      if (address_cells == 2 && load_cell(entry) != 0) continue;  // at or above 4 GiB
      const uint32_t base = load_cell(entry + address_cells - 1);
      if (provisional_start >= base && provisional_start < base + size) return provisional_start;
      if (base < lowest) lowest = base;
    }
  }
  if (lowest == kNoBank) return provisional_start;
  return ((lowest - 1) | kBankAlignMask) + 1;
}

}  // extern "C"
