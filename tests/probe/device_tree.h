// What the probe reports of a device tree handed over in r2.
#pragma once

namespace probe {

// Reports the header, the root's "compatible" and "model", the number of
// memory reservations, every memory node's "reg" and "tavro,usable-memory",
// and every property of /chosen. The tree has already shown its magic.
void report_device_tree(const void* tree);

}  // namespace probe
