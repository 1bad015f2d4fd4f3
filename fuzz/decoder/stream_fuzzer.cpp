// Any byte sequence through decode_xz_stream into a bounded output: it must
// end in one of the decoder's results with the buffers' rules kept, and
// wherever liblzma accepts the stream and we support its settings, both
// must produce the same bytes.

#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "decoder/crc32.h"
#include "decoder/xz_stream.h"
#include "fuzz/decoder/fuzz_heap.h"

namespace {
constexpr uint32_t OUTPUT_ROOM = 256 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  reset_fuzz_heap();
  build_crc32_lookup();
  XzStreamState* stream = create_stream_decoder(DecoderMode::single_call, 0);
  if (stream == nullptr) abort();
  if (heap_cursor - heap_low >= 32 * 1024) abort();

  // Exactly the room given, so that a write past it is caught.
  std::unique_ptr<uint8_t[]> out(new uint8_t[OUTPUT_ROOM]);
  DecodeBuffers buffers{data, 0, static_cast<uint32_t>(size), out.get(), 0, OUTPUT_ROOM};
  const DecodeResult result = decode_xz_stream(*stream, buffers);
  release_stream_decoder(stream);
  if (heap_live_blocks != 0 || heap_cursor != heap_low) abort();

  switch (result) {
    case DECODE_STREAM_END:
      if (buffers.input_used > size || buffers.output_used > OUTPUT_ROOM) abort();
      break;
    case DECODE_NOT_XZ:
    case DECODE_UNSUPPORTED:
    case DECODE_CORRUPT:
    case DECODE_STALLED:
      if (buffers.input_used != 0 || buffers.output_used != 0) abort();
      break;
    default:
      abort();
  }
  if (result == DECODE_UNSUPPORTED) return 0;

  std::unique_ptr<uint8_t[]> reference(new uint8_t[OUTPUT_ROOM]);
  uint64_t memlimit = 128 << 20;
  size_t in_pos = 0, out_pos = 0;
  if (lzma_stream_buffer_decode(&memlimit, 0, nullptr, data, &in_pos, size, reference.get(),
                                &out_pos, OUTPUT_ROOM) != LZMA_OK)
    return 0;
  // liblzma accepted it. We stop after the first stream; liblzma goes on
  // through padding and further streams, so its output may be longer.
  if (result != DECODE_STREAM_END) abort();
  if (buffers.output_used > out_pos) abort();
  if (buffers.input_used == size && buffers.output_used != out_pos) abort();
  if (memcmp(out.get(), reference.get(), buffers.output_used) != 0) abort();
  return 0;
}
