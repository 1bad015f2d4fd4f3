// What libfdt needs from the program around it.
#pragma once

#include <stdint.h>

namespace probe {

// libfdt reaches the stack guard through the global offset table, which
// holds link addresses (0-based): move them to where the probe runs. Call
// once, after the image CRC has been checked.
void relocate_got(uint32_t run_address);

}  // namespace probe
