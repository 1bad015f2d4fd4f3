// Bump allocator over the decompressor heap [heap_low, heap_high).
// A block is only an address: nothing is kept about it but the live count,
// and memory is reused only once every block is back.
#pragma once

#include <stdint.h>

// A block of `size` bytes starting at a multiple of 4, or null when the size
// is negative or the block would not end below heap_high. A failed request
// leaves the cursor beyond the heap, so later requests fail too until every
// live block is released.
void* bump_alloc(int32_t size);

// Gives one block back; the last one back rewinds the heap.
void bump_release(void* block);
