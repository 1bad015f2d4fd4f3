// decode_payload: the decoder's one entry on the boot path, and the
// construction of the decoder from its three heap blocks.

#include "tavro/decoder.h"

#include "decoder/front_end.h"

#include "decoder/crc32.h"
#include "decoder/heap.h"
#include "decoder/xz_stream.h"

XzStreamState* create_stream_decoder(DecoderMode mode, uint32_t dictionary_limit) {
  if (mode != DecoderMode::single_call) return nullptr;
  auto* stream = static_cast<XzStreamState*>(bump_alloc(sizeof(XzStreamState)));
  if (stream == nullptr) return nullptr;
  stream->decoder_mode = mode;

  auto* filter = static_cast<BranchFilterState*>(bump_alloc(sizeof(BranchFilterState)));
  if (filter == nullptr) {
    bump_release(stream);
    return nullptr;
  }
  filter->is_single_call = true;
  stream->filter_state = filter;

  auto* lzma2 = static_cast<Lzma2State*>(bump_alloc(sizeof(Lzma2State)));
  if (lzma2 == nullptr) {
    bump_release(filter);
    bump_release(stream);
    return nullptr;
  }
  lzma2->dictionary_max = dictionary_limit;
  lzma2->decoder_mode = mode;
  stream->lzma2_state = lzma2;

  reset_stream_state(*stream);
  return stream;
}

void release_stream_decoder(XzStreamState* stream) {
  bump_release(stream->lzma2_state);
  bump_release(stream->filter_state);
  bump_release(stream);
}

// A switch over literals rather than a table of pointers: the image runs at
// an address it was not linked for, and nothing relocates data words.
const char* decode_result_message(uint32_t result) {
  switch (result) {
    case DECODE_STREAM_END:
      return nullptr;
    case DECODE_NO_MEMORY:
      return "XZ decompressor ran out of memory";
    case DECODE_NOT_XZ:
      return "Input is not in the XZ format (wrong magic bytes)";
    case DECODE_UNSUPPORTED:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case DECODE_CORRUPT:
    case DECODE_STALLED:
      return "XZ-compressed data is corrupt";
    default:
      return "Bug in the XZ decompressor";
  }
}

namespace {

int32_t fail(DecodeErrorCallback error_callback, uint32_t result) {
  if (error_callback != nullptr) error_callback(decode_result_message(result));
  return -1;
}

}  // namespace

int32_t decode_payload_counted(const uint8_t* input, uint32_t input_length, uint8_t* output,
                               DecodeErrorCallback error_callback, uint32_t& input_used,
                               uint32_t& output_used) {
  input_used = 0;
  output_used = 0;
  build_crc32_lookup();
  XzStreamState* stream = create_stream_decoder(DecoderMode::single_call, 0);
  if (stream == nullptr) {
    // A failure at the first block leaves nothing to release, and so the
    // cursor beyond the heap: rewind it, as every other path does.
    if (heap_live_blocks == 0) heap_cursor = heap_low;
    return fail(error_callback, DECODE_NO_MEMORY);
  }

  // Without an input there is nothing to read: decode it as empty.
  DecodeBuffers buffers = {
      .input_ptr = input,
      .input_used = 0,
      .input_size = input != nullptr ? input_length : 0,
      .output_ptr = output,
      .output_used = 0,
      .output_size = 0xFFFFFFFF,
  };
  const DecodeResult result = decode_xz_stream(*stream, buffers);
  release_stream_decoder(stream);

  if (result != DECODE_STREAM_END) return fail(error_callback, result);
  input_used = buffers.input_used;
  output_used = buffers.output_used;
  return 0;
}

extern "C" int32_t decode_payload(const uint8_t* input, uint32_t input_length,
                                  uint8_t* output, DecodeErrorCallback error_callback) {
  uint32_t input_used;
  uint32_t output_used;
  return decode_payload_counted(input, input_length, output, error_callback, input_used,
                                output_used);
}
