// LZMA2 chunk decoder and the LZMA symbol decoder beneath it. In single-call
// mode the output buffer itself is the dictionary window.
#pragma once

#include <stdint.h>

#include "decoder/decode_types.h"

// decode_lzma_symbols may read this many bytes past rc_limit: one whole
// symbol and the final normalisation.
inline constexpr uint32_t LZMA_READ_MARGIN = 21;
// Input gathered into the tail buffer at a time, and the buffer's size
// (room for the margin of zeros behind the gathered bytes).
inline constexpr uint32_t LZMA2_TAIL_GATHER = 2 * LZMA_READ_MARGIN;
inline constexpr uint32_t LZMA2_TAIL_BUFFER_SIZE = 3 * LZMA_READ_MARGIN;

// Probability groups, in array order. Strides are fixed at the largest
// parameters (16 position states, 16 literal coders).
inline constexpr uint32_t LZMA_STATES = 12;
inline constexpr uint32_t LZMA_POS_STATES_MAX = 16;
inline constexpr uint32_t PROB_MATCH_FLAG = 0;
inline constexpr uint32_t PROB_REPEAT_FLAG = 192;
inline constexpr uint32_t PROB_REPEAT0_FLAG = 204;
inline constexpr uint32_t PROB_REPEAT1_FLAG = 216;
inline constexpr uint32_t PROB_REPEAT2_FLAG = 228;
inline constexpr uint32_t PROB_REPEAT0_LONG_FLAG = 240;
inline constexpr uint32_t PROB_DISTANCE_SLOT = 432;
inline constexpr uint32_t PROB_DISTANCE_SPECIAL = 688;
inline constexpr uint32_t PROB_ALIGNMENT = 802;
inline constexpr uint32_t PROB_MATCH_LENGTH = 818;
inline constexpr uint32_t PROB_REPEAT_LENGTH = 1332;
inline constexpr uint32_t PROB_LITERAL = 1846;
inline constexpr uint32_t LZMA_PROBABILITY_COUNT = 14134;

// A length coder's layout, relative to its first probability.
inline constexpr uint32_t LENGTH_CHOICE = 0;
inline constexpr uint32_t LENGTH_CHOICE2 = 1;
inline constexpr uint32_t LENGTH_LOW = 2;
inline constexpr uint32_t LENGTH_MID = 130;
inline constexpr uint32_t LENGTH_HIGH = 258;
inline constexpr uint32_t LITERAL_CODER_SIZE = 768;
inline constexpr uint32_t DISTANCE_SLOT_TREE_SIZE = 64;

enum Lzma2Step : uint32_t {
  STEP_CONTROL = 0,
  STEP_USIZE_MID = 1,
  STEP_USIZE_LOW = 2,
  STEP_CSIZE_HIGH = 3,
  STEP_CSIZE_LOW = 4,
  STEP_PROPERTIES = 5,
  STEP_LZMA_START = 6,
  STEP_LZMA_RUN = 7,
  STEP_COPY = 8,
};

struct Lzma2State {
  // Range decoder.
  uint32_t range;
  uint32_t code;
  uint32_t start_bytes_left;
  const uint8_t* rc_input;  // the caller's input or tail_buffer
  uint32_t rc_pos;
  uint32_t rc_limit;        // a new symbol starts only while rc_pos <= rc_limit
  // Dictionary window.
  uint8_t* window_ptr;
  uint32_t window_start;    // first byte not yet counted as output
  uint32_t window_pos;      // next write position
  uint32_t window_full;     // bytes valid since the latest dictionary reset
  uint32_t window_limit;    // decode_lzma_symbols stops here
  uint32_t window_end;
  uint32_t dictionary_size; // bounds match distances
  uint32_t dictionary_max;
  uint32_t window_allocated;
  DecoderMode decoder_mode;
  // Chunk parser.
  Lzma2Step step;
  Lzma2Step step_after_sizes;
  uint32_t uncompressed_left;
  uint32_t compressed_left;
  bool need_dictionary_reset;
  bool need_properties;
  // LZMA coder.
  uint32_t rep0;  // distances minus one
  uint32_t rep1;
  uint32_t rep2;
  uint32_t rep3;
  uint32_t state;
  uint32_t pending_length;  // bytes of the current match not yet copied
  uint32_t lc;
  uint32_t lp_mask;
  uint32_t pb_mask;
  uint16_t probabilities[LZMA_PROBABILITY_COUNT];
  uint32_t tail_size;
  uint8_t tail_buffer[LZMA2_TAIL_BUFFER_SIZE];
};

// The dictionary size that a block header's LZMA2 property byte stands for.
inline constexpr uint32_t lzma2_dictionary_size(uint32_t property) {
  return (2 + (property & 1)) << (property / 2 + 11);
}

// Readies the record for a new block's data: its dictionary size bounds
// match distances; the first chunk must reset the dictionary.
void prepare_lzma2_block(Lzma2State& lzma2, uint32_t dictionary_size);

// Decodes one block's LZMA2 data from the input into the output, advancing
// both counts. DECODE_STREAM_END after the end byte, DECODE_OK when more
// input or output room is needed (state kept), DECODE_CORRUPT otherwise.
DecodeResult decode_lzma2_chunks(Lzma2State& lzma2, DecodeBuffers& buffers);

// Decodes symbols from rc_input at rc_pos into the window until window_pos
// reaches window_limit or rc_pos passes rc_limit. Needs range >= 2^24 and
// LZMA_READ_MARGIN readable bytes after rc_limit. False on an invalid match
// distance.
bool decode_lzma_symbols(Lzma2State& lzma2);
