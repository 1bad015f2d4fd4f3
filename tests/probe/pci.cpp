// PCI configuration space as the kernel finds it: the tree names the host
// bridge's ECAM window, which the probe reads directly with the MMU off.
// The register layout is written down here, independently of the stub's.
#include "tests/probe/pci.h"

#include <libfdt.h>
#include <stdint.h>

#include "tests/probe/report.h"

namespace probe {
namespace {

// ECAM: 4 KiB of configuration space per function, 8 functions per
// device, 32 devices per bus.
constexpr uint32_t kFunctionShift = 12;
// Device 2, function 1 on the window's first bus lies at (2 << 15) + (1 << 12) = 0x11000 from the
// base.
constexpr uint32_t kDeviceShift = 15;
constexpr uint32_t kBusShift = 20;
constexpr uint32_t kDevices = 32;
constexpr uint32_t kFunctions = 8;
// Bus numbers have 8 bits; 256 buses of 1 MiB make a window of 256 MiB.
constexpr uint32_t kMaxBuses = 256;

// Type 0 and type 1 headers alike.
constexpr uint32_t kVendorAt = 0x00;
constexpr uint32_t kDeviceIdAt = 0x02;
constexpr uint32_t kCommandAt = 0x04;
constexpr uint32_t kClassAt = 0x0a;  // sub-class low, base class high
// A function that is not there reads as all ones, a value no real vendor has.
constexpr uint32_t kNoFunction = 0xffff;
constexpr uint32_t kBusMaster = 1u << 2;
constexpr uint32_t kClassBridgePci = 0x0604;

// The address is used as a pointer unchanged, which relies on the MMU being off. The volatile
// halfword access keeps each register read at its own width.
uint32_t read16(uint32_t function, uint32_t offset) {
  return *reinterpret_cast<const volatile uint16_t*>(function + offset);
}

// A "reg" or "bus-range" value of one or two cells.
uint64_t cells(const uint8_t* p, int count) {
  // Any count other than 2 is read as one cell, so callers must first make sure that the count is
  // 1 or 2.
  return count == 2 ? load_be64(p) : load_be32(p);
}

}  // namespace

void check_pci(const void* tree, const ProbeConfig& config, Verdict& verdict) {
  // The report is printed whether or not the check was asked for; this flag only decides whether
  // the findings reach the verdict.
  const bool checked = config.wants(PROBE_CHECK_PCI_BRIDGES_STOPPED);
  const int node = fdt_node_offset_by_compatible(tree, -1, "pci-host-ecam-generic");
  // "reg" is decoded with the cell counts of its parent. The root's counts are used here, so the
  // bridge is taken to sit directly below the root.
  const int address_cells = fdt_address_cells(tree, 0);
  const int size_cells = fdt_size_cells(tree, 0);
  int length = 0;
  const auto* reg =
      node < 0 ? nullptr : static_cast<const uint8_t*>(fdt_getprop(tree, node, "reg", &length));
  if (reg == nullptr || address_cells < 1 || address_cells > 2 || size_cells < 1 ||
      size_cells > 2 || length < 4 * (address_cells + size_cells)) {
    Line("pci none");
    // A requested check must not pass merely because there was no usable bridge to look at.
    if (checked) verdict.expect(false, "pci host bridge", 1, 0);
    return;
  }
  const uint64_t base = cells(reg, address_cells);
  const uint64_t size = cells(reg + 4 * address_cells, size_cells);
  uint32_t first = 0;
  // Each bus takes 1 MiB, so a size of 0x10000000 gives 256 buses.
  uint32_t buses = static_cast<uint32_t>(size >> kBusShift);
  if (buses > kMaxBuses) buses = kMaxBuses;
  // "bus-range" is optional: when it is missing or malformed, numbering starts at 0 and the window
  // size alone sets the count.
  const auto* range = static_cast<const uint8_t*>(fdt_getprop(tree, node, "bus-range", &length));
  if (range != nullptr && length == 8 && load_be32(range) < kMaxBuses &&
      load_be32(range + 4) >= load_be32(range)) {
    first = load_be32(range);
    // Both ends are included, so the range 0..15 is 16 buses. The smaller of this and the window's
    // capacity wins, which keeps the scan inside the window.
    const uint32_t wanted = load_be32(range + 4) - first + 1;
    if (wanted < buses) buses = wanted;
  }
  // The scan uses 32-bit pointers, so the window must end at or below 4 GiB. A base of
  // 0x4010000000 is reported but not read.
  const bool reachable = base + size <= uint64_t{1} << 32 && buses != 0;
  {
    Line line("pci ecam=");
    if ((base >> 32) != 0) line.hex_short(static_cast<uint32_t>(base >> 32)).text(":");
    line.hex(static_cast<uint32_t>(base))
        .text(" size=0x")
        .hex_short(static_cast<uint32_t>(size))
        .text(" first-bus=")
        .hex_digits(first, 2)
        .text(" buses=")
        .hex_short(buses)
        .text(reachable ? "" : " unreachable");
  }
  if (!reachable) {
    if (checked)
      verdict.expect(false, "pci ecam below 4 GiB", 0, static_cast<uint32_t>(base >> 32));
    return;
  }

  uint32_t functions = 0;
  uint32_t masters = 0;
  uint32_t bridges = 0;
  uint32_t bridge_masters = 0;
  // The window starts at the first bus of the range.
  for (uint32_t bus = 0; bus < buses; ++bus) {
    for (uint32_t device = 0; device < kDevices; ++device) {
      for (uint32_t function = 0; function < kFunctions; ++function) {
        // The index counts from the start of the window, not from bus 0: with the range 16..31,
        // bus 16 is read at the base itself and printed as 10.
        const uint32_t space = static_cast<uint32_t>(base) + (bus << kBusShift) +
                               (device << kDeviceShift) + (function << kFunctionShift);
        const uint32_t vendor = read16(space, kVendorAt);
        // The eight function numbers are probed one by one without consulting the header's
        // multi-function bit, so gaps between functions are simply skipped.
        if (vendor == kNoFunction) continue;
        const uint32_t command = read16(space, kCommandAt);
        const uint32_t class_word = read16(space, kClassAt);
        const bool master = (command & kBusMaster) != 0;
        // Base class and sub-class must both match; a host bridge, 0x0600, is not counted.
        const bool bridge = class_word == kClassBridgePci;
        ++functions;
        masters += master ? 1 : 0;
        bridges += bridge ? 1 : 0;
        bridge_masters += bridge && master ? 1 : 0;
        Line("pci ")
            .hex_digits(first + bus, 2)
            .text(":")
            .hex_digits(device, 2)
            .text(".")
            .hex_digits(function, 1)
            .text(" id=")
            .hex_digits(vendor, 4)
            .text(":")
            .hex_digits(read16(space, kDeviceIdAt), 4)
            .text(" class=")
            .hex_digits(class_word, 4)
            .text(" command=")
            .hex_digits(command, 4)
            .text(" bus-master=")
            .text(master ? "on" : "off");
      }
    }
  }
  Line("pci functions=")
      .hex_short(functions)
      .text(" bus-masters=")
      .hex_short(masters)
      .text(" bridges=")
      .hex_short(bridges)
      .text(" bridge-bus-masters=")
      .hex_short(bridge_masters);
  if (!checked) return;
  // With no bridge the stop cannot show.
  verdict.expect(bridges != 0, "pci bridges", 1, 0);
  // Only bridges are held to this. Other functions with bus mastering on are counted in the
  // summary line but do not fail the run.
  verdict.expect(bridge_masters == 0, "pci bridges stopped", 0, bridge_masters);
}

}  // namespace probe
