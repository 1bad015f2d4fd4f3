// Device-tree report through libfdt: the memory banks a kernel would use and
// everything the boot path put under /chosen.
#include "tests/probe/device_tree.h"

#include <libfdt.h>
#include <stdint.h>

#include "tests/probe/report.h"

namespace probe {
namespace {

constexpr int kMaxCells = 8;

bool printable_string(const char* value, int length) {
  // An empty property is not a string, and the last byte has to be the terminator.
  if (length <= 0 || value[length - 1] != 0) return false;
  for (int i = 0; i < length - 1; ++i) {
    const char c = value[i];
    // An inner NUL passes only straight after a nonzero byte. "a\0b\0" is a list, while the cell
    // 0x41000000 (bytes 41 00 00 00) fails at its second NUL and is printed as a cell.
    if (c == 0 && i > 0 && value[i - 1] != 0) continue;  // string lists
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// name="text" for strings, name=<cells> for cell lists, else name=[N bytes].
void report_property(Line& line, const char* name, const void* value, int length) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  line.text(" ").text(name).text("=");
  if (printable_string(static_cast<const char*>(value), length)) {
    line.quoted(static_cast<const char*>(value), length - 1);
  } else if (length % 4 == 0 && length / 4 <= kMaxCells) {
    // An empty property lands here too, since 0 is a multiple of 4, and prints as <>.
    line.text("<");
    for (int i = 0; i < length; i += 4) {
      if (i != 0) line.text(" ");
      line.hex(fdt32_to_cpu(*reinterpret_cast<const fdt32_t*>(bytes + i)));
    }
    line.text(">");
  } else {
    line.text("[").hex_short(static_cast<uint32_t>(length)).text(" bytes]");
  }
}

// An absent property adds nothing to the line, so the callers need not test for it.
void report_node_property(const void* tree, int node, const char* name, Line& line) {
  int length = 0;
  const void* value = fdt_getprop(tree, node, name, &length);
  if (value != nullptr) report_property(line, name, value, length);
}

}  // namespace

void report_device_tree(const void* tree) {
  // Size and version are printed before the status is acted on, so a rejected tree still leaves
  // them in the log.
  const int status = fdt_check_header(tree);
  Line("boot-data=dtb totalsize=0x").hex_short(fdt_totalsize(tree)).text(" version=0x").hex_short(
      fdt_version(tree));
  if (status != 0) {
    // (fdt_strerror's table would need relocating: the number will do.)
    Line("dtb unusable, libfdt error -").hex_short(static_cast<uint32_t>(-status));
    return;
  }
  {
    Line line("dtb root");
    report_node_property(tree, 0, "compatible", line);
    report_node_property(tree, 0, "model", line);
  }
  Line("dtb memreserve count=").hex_short(static_cast<uint32_t>(fdt_num_mem_rsv(tree)));
  // Starting at -1 makes the root the first node visited; the walk ends at the first negative
  // offset. Memory nodes are picked by device_type, so neither their name nor their depth matters.
  for (int node = fdt_next_node(tree, -1, nullptr); node >= 0;
       node = fdt_next_node(tree, node, nullptr)) {
    int length = 0;
    const char* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", &length));
    // The null test has to come first: without the property, length holds a negative libfdt error
    // instead of a size.
    if (type == nullptr || fdt_stringlist_contains(type, length, "memory") == 0) {
      continue;
    }
    Line line("dtb ");
    line.text(fdt_get_name(tree, node, nullptr));
    report_node_property(tree, node, "reg", line);
    report_node_property(tree, node, "tavro,usable-memory", line);
  }
  const int chosen = fdt_path_offset(tree, "/chosen");
  // Without /chosen there is nothing more to report; this is not treated as a failure.
  if (chosen < 0) return;
  int property;
  fdt_for_each_property_offset(property, tree, chosen) {
    int length = 0;
    const char* name = nullptr;
    const void* value = fdt_getprop_by_offset(tree, property, &name, &length);
    if (value == nullptr) continue;
    Line line("dtb chosen");
    report_property(line, name, value, length);
  }
}

}  // namespace probe
