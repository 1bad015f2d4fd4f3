#include "tests/probe/runtime.h"

#include "tests/probe/probe_config.h"
#include "tests/probe/report.h"
#include "tests/probe/semihosting.h"

// Bounds of the global offset table, from probe.ld.
extern "C" __attribute__((visibility("hidden"))) uint32_t probe_got_begin[];
extern "C" __attribute__((visibility("hidden"))) uint32_t probe_got_end[];

extern "C" {
// libfdt is built with the stack protector; a fixed guard is enough here.
extern const uint32_t __stack_chk_guard;
const uint32_t __stack_chk_guard = 0x7a7e5c0d;

[[noreturn]] void __stack_chk_fail() {
  probe::Line("FAIL stack smashed in libfdt");
  probe::exit_with_status(PROBE_STATUS_BROKEN);
}
}

namespace probe {

void relocate_got(uint32_t run_address) {
  for (uint32_t* entry = probe_got_begin; entry < probe_got_end; ++entry) *entry += run_address;
}

}  // namespace probe
