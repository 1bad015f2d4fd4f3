// The .xz container: stream header, blocks, index and footer, each checked
// as it streams past, with the block data handed to the filter chain.
#pragma once

#include <stdint.h>

#include "decoder/branch_filter.h"
#include "decoder/decode_types.h"
#include "decoder/lzma2.h"

inline constexpr uint32_t XZ_HEADER_SIZE = 12;        // stream header and footer
inline constexpr uint32_t XZ_BLOCK_HEADER_MAX = 1024;
inline constexpr uint32_t XZ_CHECK_NONE = 0;
inline constexpr uint32_t XZ_CHECK_CRC32 = 1;
inline constexpr uint64_t XZ_SIZE_ABSENT = ~uint64_t{0};

enum StreamPhase : uint32_t {
  PHASE_STREAM_HEADER = 0,
  PHASE_BLOCK_START = 1,
  PHASE_BLOCK_HEADER = 2,
  PHASE_BLOCK_DATA = 3,
  PHASE_BLOCK_PADDING = 4,
  PHASE_BLOCK_CHECK = 5,
  PHASE_INDEX = 6,
  PHASE_INDEX_PADDING = 7,
  PHASE_INDEX_CRC32 = 8,
  PHASE_STREAM_FOOTER = 9,
};

enum IndexField : uint32_t {
  INDEX_RECORD_COUNT = 0,
  INDEX_UNPADDED_SIZE = 1,
  INDEX_UNCOMPRESSED_SIZE = 2,
};

// Hashed as its 24 bytes, so the layout is fixed (little-endian).
struct SizeHash {
  uint64_t unpadded_sum;
  uint64_t uncompressed_sum;
  uint32_t hash;
  uint32_t zero;
};
static_assert(sizeof(SizeHash) == 24);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "SizeHash is hashed as bytes");

struct XzStreamState {
  StreamPhase phase;
  uint32_t shift;          // next 7-bit group of an integer, or next byte of a stored CRC32
  uint64_t integer_value;
  uint32_t input_mark;
  uint32_t output_mark;
  uint32_t running_crc;    // of the block's output, then of the index
  uint32_t check_id;
  DecoderMode decoder_mode;
  bool stalled_before;
  uint64_t declared_compressed;
  uint64_t declared_uncompressed;
  uint32_t header_size;
  uint64_t block_compressed;
  uint64_t block_uncompressed;
  uint64_t block_count;
  SizeHash block_hash;
  IndexField index_field;
  uint64_t index_size;     // from the indicator through the padding
  uint64_t index_records_left;
  SizeHash index_hash;
  uint32_t header_fill;
  uint32_t header_need;
  alignas(4) uint8_t header_bytes[XZ_BLOCK_HEADER_MAX];
  Lzma2State* lzma2_state;
  BranchFilterState* filter_state;
  bool filter_active;
};

// Builds the decoder from three heap blocks; null when the heap is short
// (nothing is then left allocated). Only DecoderMode::single_call is built;
// any other mode also gives null.
XzStreamState* create_stream_decoder(DecoderMode mode, uint32_t dictionary_limit);

// Gives the three blocks back, in the reverse order of their creation.
void release_stream_decoder(XzStreamState* stream);

void reset_stream_state(XzStreamState& stream);

// One run over the buffers. In single-call mode: DECODE_STREAM_END with the
// input just after the footer, or an error with both positions set back.
DecodeResult decode_xz_stream(XzStreamState& stream, DecodeBuffers& buffers);

// Reads a multibyte integer from bytes[position, end) into integer_value.
DecodeResult read_multibyte_integer(XzStreamState& stream, const uint8_t* bytes,
                                    uint32_t& position, uint32_t end);

// Gathers header_need bytes into header_bytes; true once they are all there.
bool fill_header_buffer(XzStreamState& stream, DecodeBuffers& buffers);

// Counts the input consumed since input_mark into index_size and running_crc.
void account_index_bytes(XzStreamState& stream, const DecodeBuffers& buffers);
