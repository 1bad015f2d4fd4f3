// What the probe reports of the PCI functions behind the tree's host bridge.
#pragma once

#include "tests/probe/probe.h"

namespace probe {

// Reads every function's command register through the ECAM window of the
// tree's "pci-host-ecam-generic" node and reports whether it may master the
// bus; checks that no PCI-to-PCI bridge may when the configuration asks.
// The tree has shown its magic.
void check_pci(const void* tree, const ProbeConfig& config, Verdict& verdict);

}  // namespace probe
