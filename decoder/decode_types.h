// Types that every stage of the payload decoder shares: the buffer
// descriptor that each stage advances and the result that each returns.
#pragma once

#include <stdint.h>

enum DecodeResult : uint32_t {
  DECODE_OK = 0,              // went as far as the buffers allow
  DECODE_STREAM_END = 1,      // the unit (stream, block data, integer) is complete
  DECODE_NO_MEMORY = 3,       // growable dictionary only
  DECODE_DICT_TOO_LARGE = 4,  // bounded dictionary only
  DECODE_NOT_XZ = 5,          // wrong stream header magic
  DECODE_UNSUPPORTED = 6,     // check, filter, property or reserved bit we do not take
  DECODE_CORRUPT = 7,         // a size, CRC32, hash or format rule is broken
  DECODE_STALLED = 8,         // no progress possible with the buffers given
};

// Only single_call is built: the whole input and output are given to one
// run and the output is the dictionary window.
enum class DecoderMode : uint32_t {
  single_call = 0,
};

struct DecodeBuffers {
  const uint8_t* input_ptr;
  uint32_t input_used;   // next byte read is input_ptr[input_used]
  uint32_t input_size;
  uint8_t* output_ptr;
  uint32_t output_used;  // next byte goes to output_ptr[output_used]
  uint32_t output_size;  // room in the output
};
