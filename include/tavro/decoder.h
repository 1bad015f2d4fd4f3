// The payload decoder's public face: one call that unpacks the XZ payload
// into the kernel's load area, and the allocator globals that the unpack
// driver fills before calling it.
#pragma once

#include <stdint.h>

// Receives the decoder's one failure message (NUL-terminated, no line end).
using DecodeErrorCallback = void (*)(const char* message);

// Entries of crc32_lookup.
constexpr uint32_t CRC32_LOOKUP_ENTRIES = 8 * 256;

extern "C" {

// Decodes the XZ stream at `input` (its length may include bytes after the
// stream footer, such as the payload's size word; they are not read) into
// `output`, which has no size limit. Returns 0, or calls `error_callback`
// once with a message and returns -1.
int32_t decode_payload(const uint8_t* input, uint32_t input_length,
                       uint8_t* output, DecodeErrorCallback error_callback);

// Bounds of the decompressor heap, stored by the unpack driver before the
// first call: first byte and one past the last.
extern uintptr_t heap_low;
extern uintptr_t heap_high;
// Allocator state: next free address (0 before the first allocation) and the
// number of blocks handed out and not yet released.
extern uintptr_t heap_cursor;
extern int32_t heap_live_blocks;
// CRC-32 lookup tables, built at run time: the byte-wise table first, then
// seven more that let the CRC take eight bytes a step.
extern uint32_t crc32_lookup[CRC32_LOOKUP_ENTRIES];
}
