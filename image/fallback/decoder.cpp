// Linked in place of the payload decoder while the tree has none: every
// payload is refused, so an image boots as far as the unpack and halts.

#include "tavro/decoder.h"

extern "C" {
uintptr_t heap_low;
uintptr_t heap_high;
uintptr_t heap_cursor;
int32_t heap_live_blocks;
uint32_t crc32_lookup[256];

int32_t decode_payload(const uint8_t*, uint32_t, uint8_t*, DecodeErrorCallback error_callback) {
  error_callback("Bug in the XZ decompressor");
  return -1;
}
}
