// Fatal reports and character output of the start-up path. The character
// output reaches no device, so every report ends in a silent halt.
#pragma once

#include <stdint.h>

extern "C" {
void raw_char_out(char c);
void raw_text_out(const char* text);

// Writes "\n\n", the message and "\n\n -- System halted", then loops for
// ever with interrupts, caches and MMU as they are. Also the decoder's
// error callback.
[[noreturn]] void halt_with_message(const char* message);

[[noreturn]] void report_division_by_zero();
[[noreturn]] void report_stack_corruption();
// `routine` names the bounded routine whose check failed; it is not shown.
[[noreturn]] void report_buffer_overflow(const char* routine);

// Stack-protector hooks of the code built with a stack protector (libfdt).
[[noreturn]] void __stack_chk_fail();
extern const uint32_t __stack_chk_guard;

// Stores the heap bounds for the decoder's allocator and unpacks the
// payload to `output`. Returns 0; halts on any failure.
int32_t unpack_kernel(uint32_t output, uint32_t heap_start, uint32_t heap_end);
}
