// Fatal reports. They run on the start-up stack once the global offset
// table is adjusted; their texts are reached relative to the program
// counter.

#include "startup/report.h"

extern "C" {

// The start-up path has no output device. The text is still walked, so a
// board that gets one needs only this routine.
[[gnu::noinline]] void raw_char_out(char c) { asm volatile("" : : "r"(c)); }

void raw_text_out(const char* text) {
  while (*text != '\0') raw_char_out(*text++);
}

void halt_with_message(const char* message) {
  raw_text_out("\n\n");
  raw_text_out(message);
  raw_text_out("\n\n -- System halted");
  for (;;) asm volatile("");
}

void report_division_by_zero() { halt_with_message("Attempting division by 0!"); }

void report_stack_corruption() {
  halt_with_message("stack-protector: Kernel stack is corrupted\n");
}

void report_buffer_overflow(const char* /*routine*/) {
  halt_with_message("detected buffer overflow");
}

void __stack_chk_fail() { report_stack_corruption(); }

// libfdt reads the guard through the global offset table, also before the
// table is adjusted: it then reads the guard's link address, a low address
// below the image's run-time stack that nothing writes during the
// memory-start check. Read-only, so that value never changes either.
const uint32_t __stack_chk_guard = 0xff0a0d00;

}  // extern "C"
