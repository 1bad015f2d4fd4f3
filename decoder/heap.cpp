#include "decoder/heap.h"

#include "tavro/decoder.h"

uintptr_t heap_low;
uintptr_t heap_high;
uintptr_t heap_cursor;
int32_t heap_live_blocks;

void* bump_alloc(int32_t size) {
  if (size < 0) return nullptr;
  const uintptr_t cursor = heap_cursor != 0 ? heap_cursor : heap_low;
  const uintptr_t start = (cursor + 3) & ~uintptr_t{3};
  const uintptr_t end = start + static_cast<uint32_t>(size);
  if (start < cursor || end < start) {
    // The block would pass the top of the address space: park the cursor
    // there, so that this and every later request fails like any other
    // exhausted heap.
    heap_cursor = ~uintptr_t{0};
    return nullptr;
  }
  // The cursor moves before the bound test: after one failure every request
  // fails until the heap is rewound. The heap's last byte is never handed out.
  heap_cursor = end;
  if (end > heap_high - 1) return nullptr;
  ++heap_live_blocks;
  return reinterpret_cast<void*>(start);
}

void bump_release(void*) {
  if (--heap_live_blocks == 0) heap_cursor = heap_low;
}
