// ARM semihosting calls (SVC 0x123456 in ARM state), served by QEMU when
// it runs with -semihosting-config enable=on.
#pragma once

#include <stdint.h>

#include "tavro/arm/semihosting.h"

namespace probe {

inline uint32_t semihosting_call(uint32_t operation, const void* argument) {
  register uint32_t r0 asm("r0") = operation;
  register const void* r1 asm("r1") = argument;
  asm volatile("svc %2" : "+r"(r0) : "r"(r1), "i"(SEMIHOSTING_SVC_IMMEDIATE) : "memory");
  return r0;
}

// Writes a NUL-terminated text to the host's stdout.
inline void write_text(const char* text) { semihosting_call(SEMIHOSTING_WRITE0, text); }

// Ends the QEMU run with the given status (the host sees status & 0xff).
[[noreturn]] inline void exit_with_status(uint32_t status) {
  const uint32_t block[2] = {SEMIHOSTING_EXIT_APPLICATION, status};
  semihosting_call(SEMIHOSTING_EXIT_EXTENDED, block);
  for (;;) {
  }
}

}  // namespace probe
