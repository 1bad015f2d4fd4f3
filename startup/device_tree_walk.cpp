#include "startup/device_tree_walk.h"

#include <libfdt.h>

extern "C" bool device_tree_walks_end(const void* tree) {
  int offset = 0;
  for (;;) {
    int next = 0;
    if (fdt_next_tag(tree, offset, &next) == FDT_END) return true;
    if (next <= offset) return false;
    offset = next;
  }
}
