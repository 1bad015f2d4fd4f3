// BCJ-ARM decoding: turns the absolute targets that the encoder wrote into
// unconditional BL instructions back into PC-relative offsets.
#pragma once

#include <stdint.h>

#include "decoder/decode_types.h"
#include "decoder/lzma2.h"

inline constexpr uint32_t BRANCH_FILTER_ARM = 7;
inline constexpr uint32_t BRANCH_FILTER_BUFFER_SIZE = 16;

struct BranchFilterState {
  uint32_t filter_id;
  DecodeResult last_result;  // of decode_lzma2_chunks for this block
  bool is_single_call;
  uint32_t position;         // bytes of the block's data converted so far
  // Used only by the buffered modes, which are not built.
  uint8_t* saved_output_ptr;
  uint32_t saved_output_used;
  uint32_t saved_output_size;
  uint32_t filtered_count;
  uint32_t buffered_count;
  uint8_t buffer[BRANCH_FILTER_BUFFER_SIZE];
};

// Converts the words of bytes[0, size) in place; returns the bytes walked
// (size rounded down to a multiple of 4). The caller adds them to position.
uint32_t convert_arm_branches(BranchFilterState& filter, uint8_t* bytes, uint32_t size);

// One block's data through LZMA2 and then the filter, straight into the
// output. Results as decode_lzma2_chunks.
DecodeResult run_branch_filter(BranchFilterState& filter, Lzma2State& lzma2,
                               DecodeBuffers& buffers);
