// Memory-start check: confirms or corrects the provisional RAM start from
// the device tree that the boot loader passed. Runs before the image is
// final, on the temporary stack: it uses no globals.
#pragma once

#include <stdint.h>

extern "C" {
// Returns the provisional start when it lies in one of the tree's memory
// banks or when the tree gives no usable bank; else the lowest bank base
// rounded up to 2 MiB. Anything but a word-aligned, readable device tree
// counts as no tree.
uint32_t memory_start_from_tree(uint32_t provisional_start, const void* tree);

// The root node's "#address-cells" or "#size-cells"; 1 when the root or the
// property is missing or shorter than one cell.
uint32_t root_cell_count(const void* tree, const char* name);
}
