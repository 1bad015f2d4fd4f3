// The decoder's heap for the fuzzers: 64 KiB, rewound before every input.
#pragma once

#include <stdint.h>

#include "tavro/decoder.h"

inline void reset_fuzz_heap() {
  static uint8_t heap[64 * 1024];
  heap_low = reinterpret_cast<uintptr_t>(heap);
  heap_high = heap_low + sizeof(heap);
  heap_cursor = 0;
  heap_live_blocks = 0;
}
