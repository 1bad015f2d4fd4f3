// LZMA2 chunks: control bytes, sizes and properties, uncompressed copies, and
// the feeding of LZMA chunks to the symbol decoder so that it always has
// LZMA_READ_MARGIN readable bytes behind its limit.

#include "decoder/lzma2.h"

namespace {

constexpr uint8_t CONTROL_END = 0x00;
constexpr uint8_t CONTROL_COPY_RESET = 0x01;   // uncompressed, dictionary reset
constexpr uint8_t CONTROL_COPY = 0x02;         // uncompressed
constexpr uint8_t CONTROL_LZMA = 0x80;         // LZMA, nothing reset
constexpr uint8_t CONTROL_STATE_RESET = 0xA0;  // LZMA, state reset
constexpr uint8_t CONTROL_PROPERTIES = 0xC0;   // LZMA, state reset, new properties
constexpr uint8_t CONTROL_ALL_RESET = 0xE0;    // LZMA, everything reset
constexpr uint8_t CONTROL_USIZE_HIGH_BITS = 0x1F;
constexpr uint8_t PROPERTIES_MAX = 224;        // (pb 4 * 5 + lp 4) * 9 + lc 8
// With lc + lp at most 4 there are at most 1 << 4 = 16 literal coders, and their 16 * 768 = 12288
// probabilities just fill the array from PROB_LITERAL (1846) to 14134.
constexpr uint32_t LC_LP_MAX = 4;
constexpr uint32_t RANGE_START_BYTES = 5;
constexpr uint16_t PROBABILITY_HALF = 1024;

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The window begins at the next free output byte, and its positions count from there, not from
// output_ptr. window_full drops to 0 because earlier output no longer counts as history.
void reset_dictionary(Lzma2State& s, const DecodeBuffers& b) {
  s.window_ptr = b.output_ptr + b.output_used;
  s.window_end = b.output_size - b.output_used;
  s.window_start = 0;
  s.window_pos = 0;
  s.window_full = 0;
  s.window_limit = 0;
}

// Also arms the range coder for five new start bytes. pending_length is left alone:
// prepare_lzma2_block clears it, and run_lzma_chunk rejects a chunk that ends with it non-zero.
void reset_state(Lzma2State& s) {
  s.state = 0;
  s.rep0 = s.rep1 = s.rep2 = s.rep3 = 0;
  for (uint16_t& p : s.probabilities) p = PROBABILITY_HALF;
  s.range = 0xFFFFFFFF;
  s.code = 0;
  s.start_bytes_left = RANGE_START_BYTES;
}

// STEP_CONTROL. DECODE_OK to go on with the chunk.
DecodeResult take_control_byte(Lzma2State& s, const DecodeBuffers& b, uint8_t c) {
  if (c == CONTROL_END) return DECODE_STREAM_END;
  // A copy chunk that resets the dictionary brings no properties, so need_properties makes the
  // next LZMA chunk supply them. For 0xE0 and up the flag is cleared again below.
  if (c == CONTROL_COPY_RESET || c >= CONTROL_ALL_RESET) {
    reset_dictionary(s, b);
    s.need_dictionary_reset = false;
    s.need_properties = true;
  } else if (s.need_dictionary_reset) {
    return DECODE_CORRUPT;
  }
  if (c < CONTROL_LZMA) {
    if (c != CONTROL_COPY_RESET && c != CONTROL_COPY) return DECODE_CORRUPT;
    // A copy chunk stores a single size, which passes through the compressed-size steps into
    // compressed_left.
    s.step_after_sizes = STEP_COPY;
    s.step = STEP_CSIZE_HIGH;
    return DECODE_OK;
  }
  // These five bits are bits 16 to 20 of the size minus one. Control 0xE1 followed by 0x02 and
  // 0x03 gives 65536 + 512 + 3 + 1 = 66052 bytes.
  s.uncompressed_left = (uint32_t{c} & CONTROL_USIZE_HIGH_BITS) << 16;
  s.step = STEP_USIZE_MID;
  if (c >= CONTROL_PROPERTIES) {
    s.need_properties = false;
    s.step_after_sizes = STEP_PROPERTIES;
  } else {
    if (s.need_properties) return DECODE_CORRUPT;
    s.step_after_sizes = STEP_LZMA_START;
    // Controls 0xA0 to 0xBF restart the model with the old lc, lp and pb, while 0x80 to 0x9F carry
    // probabilities and repeat distances over.
    if (c >= CONTROL_STATE_RESET) reset_state(s);
  }
  return DECODE_OK;
}

// Undoes p = (pb * 5 + lp) * 9 + lc. For p = 93, pb is 93 / 45 = 2, lp is 3 / 9 = 0 and lc is 3,
// so pb_mask is 3 and lp_mask is 0.
DecodeResult take_properties(Lzma2State& s, uint8_t p) {
  if (p > PROPERTIES_MAX) return DECODE_CORRUPT;
  const uint32_t pb = p / 45;
  const uint32_t lp = (p % 45) / 9;
  const uint32_t lc = p % 9;
  s.pb_mask = (1u << pb) - 1;
  s.lc = lc;
  if (lc + lp > LC_LP_MAX) return DECODE_CORRUPT;
  s.lp_mask = (1u << lp) - 1;
  reset_state(s);
  s.step = STEP_LZMA_START;
  return DECODE_OK;
}

// STEP_LZMA_START: the five range-coder start bytes, the first of which is
// shifted out. DECODE_OK with step moved on, or DECODE_STALLED for more input.
DecodeResult start_range_coder(Lzma2State& s, DecodeBuffers& b) {
  // The compressed size includes the start bytes. It is reduced once all five are in, so this test
  // still sees the full size when the step resumes after a stall.
  if (s.compressed_left < RANGE_START_BYTES) return DECODE_CORRUPT;
  while (s.start_bytes_left > 0) {
    if (b.input_used == b.input_size) return DECODE_STALLED;
    s.code = (s.code << 8) + b.input_ptr[b.input_used++];
    --s.start_bytes_left;
  }
  s.compressed_left -= RANGE_START_BYTES;
  s.step = STEP_LZMA_RUN;
  return DECODE_OK;
}

// One pass of STEP_LZMA_RUN. DECODE_OK to go on, DECODE_STALLED to return
// for more input or output room, DECODE_CORRUPT.
DecodeResult run_lzma_chunk(Lzma2State& s, DecodeBuffers& b) {
  const uint32_t room = min_u32(b.output_size - b.output_used, s.uncompressed_left);
  s.window_limit = room < s.window_end - s.window_pos ? s.window_pos + room : s.window_end;

  bool flush_now = false;
  // With compressed_left at 0 the chunk may still owe output: a match can be half copied, and the
  // range coder can yield symbols without new bytes.
  if (s.tail_size > 0 || s.compressed_left == 0) {
    // Tail stage: the last bytes of the input or of the chunk, through the
    // buffer, followed by zeros where the chunk ends.
    uint32_t k = min_u32(LZMA2_TAIL_GATHER - s.tail_size, s.compressed_left - s.tail_size);
    k = min_u32(k, b.input_size - b.input_used);
    if (k != 0) __builtin_memcpy(s.tail_buffer + s.tail_size, b.input_ptr + b.input_used, k);
    // input_used has not moved by k yet, so new bytes that the decoder leaves unread can still be
    // read from the caller's input.
    const uint32_t t = s.tail_size + k;
    if (t == s.compressed_left) {
      __builtin_memset(s.tail_buffer + t, 0, LZMA2_TAIL_BUFFER_SIZE - t);
      s.rc_limit = t;
    } else if (t < LZMA_READ_MARGIN) {
      s.tail_size = t;
      b.input_used += k;
      flush_now = true;
    } else {
      // More of the chunk follows, so the margin is made of real bytes: t = 42 gives a limit of
      // 21.
      s.rc_limit = t - LZMA_READ_MARGIN;
    }
    if (!flush_now) {
      s.rc_input = s.tail_buffer;
      s.rc_pos = 0;
      // A position beyond t means that the zeros behind the chunk were consumed as data.
      if (!decode_lzma_symbols(s) || s.rc_pos > t) return DECODE_CORRUPT;
      s.compressed_left -= s.rc_pos;
      // Old tail bytes remain, so the used ones are dropped and the k new bytes are gathered again
      // on the next pass.
      if (s.rc_pos < s.tail_size) {
        s.tail_size -= s.rc_pos;
        __builtin_memmove(s.tail_buffer, s.tail_buffer + s.rc_pos, s.tail_size);
        flush_now = true;
      } else {
        // With 10 old bytes and rc_pos at 25, 15 of the new bytes count as read.
        b.input_used += s.rc_pos - s.tail_size;
        s.tail_size = 0;
      }
    }
  }

  if (!flush_now) {
    if (b.input_size - b.input_used >= LZMA_READ_MARGIN) {
      // Direct stage: straight from the caller's input.
      const uint32_t left = b.input_size - b.input_used;
      s.rc_input = b.input_ptr;
      s.rc_pos = b.input_used;
      s.rc_limit = left - LZMA_READ_MARGIN >= s.compressed_left ? b.input_used + s.compressed_left
                                                                : b.input_size - LZMA_READ_MARGIN;
      if (!decode_lzma_symbols(s)) return DECODE_CORRUPT;
      const uint32_t used = s.rc_pos - b.input_used;
      if (used > s.compressed_left) return DECODE_CORRUPT;
      s.compressed_left -= used;
      b.input_used = s.rc_pos;
    }
    // Too little input is left for the margin, so it moves to the tail buffer. n stops at the
    // chunk's end, leaving the next control byte in the input.
    if (b.input_size - b.input_used < LZMA_READ_MARGIN) {
      const uint32_t n = min_u32(b.input_size - b.input_used, s.compressed_left);
      if (n != 0) __builtin_memcpy(s.tail_buffer, b.input_ptr + b.input_used, n);
      s.tail_size = n;
      b.input_used += n;
    }
  }

  // Flush: in single-call mode the bytes already stand in the output.
  const uint32_t produced = s.window_pos - s.window_start;
  s.window_start = s.window_pos;
  b.output_used += produced;
  s.uncompressed_left -= produced;

  if (s.uncompressed_left == 0) {
    // Both sizes must run out together, no match may cross into the next chunk, and the range
    // coder must finish with code at 0.
    if (s.compressed_left != 0 || s.pending_length != 0 || s.code != 0) return DECODE_CORRUPT;
    // Rearmed here because a following 0x80 chunk does not go through reset_state.
    s.range = 0xFFFFFFFF;
    s.start_bytes_left = RANGE_START_BYTES;
    s.step = STEP_CONTROL;
    return DECODE_OK;
  }
  if (b.output_used == b.output_size ||
      (b.input_used == b.input_size && s.tail_size < s.compressed_left))
    return DECODE_STALLED;
  return DECODE_OK;
}

// STEP_COPY: an uncompressed chunk, straight into the window.
DecodeResult copy_chunk(Lzma2State& s, DecodeBuffers& b) {
  while (s.compressed_left > 0) {
    if (b.output_used == b.output_size) return DECODE_STALLED;
    uint32_t n = min_u32(b.input_size - b.input_used, b.output_size - b.output_used);
    n = min_u32(n, min_u32(s.window_end - s.window_pos, s.compressed_left));
    s.compressed_left -= n;
    if (n != 0) __builtin_memcpy(s.window_ptr + s.window_pos, b.input_ptr + b.input_used, n);
    s.window_pos += n;
    if (s.window_full < s.window_pos) s.window_full = s.window_pos;
    // Keeping window_start level stops a later run_lzma_chunk from counting these bytes as output
    // again.
    s.window_start = s.window_pos;
    b.output_used += n;
    b.input_used += n;
    if (b.input_used == b.input_size && s.compressed_left > 0) return DECODE_STALLED;
  }
  s.step = STEP_CONTROL;
  return DECODE_OK;
}

}  // namespace

// The window and the model stay unset here. need_dictionary_reset forces the first chunk to set up
// the window, and that in turn demands properties before any LZMA data.
void prepare_lzma2_block(Lzma2State& s, uint32_t dictionary_size) {
  s.dictionary_size = dictionary_size;
  s.pending_length = 0;
  s.step = STEP_CONTROL;
  s.need_dictionary_reset = true;
  s.tail_size = 0;
}

// The steps that take a byte rely on the loop condition for it being there. STEP_LZMA_RUN also
// runs with no input left, since the tail buffer may still hold undecoded bytes.
DecodeResult decode_lzma2_chunks(Lzma2State& s, DecodeBuffers& b) {
  // Internally DECODE_STALLED means "return DECODE_OK with the state kept".
  while (b.input_used < b.input_size || s.step == STEP_LZMA_RUN) {
    DecodeResult r = DECODE_OK;
    switch (s.step) {
      case STEP_CONTROL:
        r = take_control_byte(s, b, b.input_ptr[b.input_used++]);
        break;
      case STEP_USIZE_MID:
        s.uncompressed_left += uint32_t{b.input_ptr[b.input_used++]} << 8;
        s.step = STEP_USIZE_LOW;
        break;
      case STEP_USIZE_LOW:
        s.uncompressed_left += uint32_t{b.input_ptr[b.input_used++]} + 1;
        s.step = STEP_CSIZE_HIGH;
        break;
      case STEP_CSIZE_HIGH:
        s.compressed_left = uint32_t{b.input_ptr[b.input_used++]} << 8;
        s.step = STEP_CSIZE_LOW;
        break;
      case STEP_CSIZE_LOW:
        // Sizes are stored minus one, so 0x01 and 0x00 mean 256 + 0 + 1 = 257, and a size of zero
        // cannot be expressed.
        s.compressed_left += uint32_t{b.input_ptr[b.input_used++]} + 1;
        s.step = s.step_after_sizes;
        break;
      case STEP_PROPERTIES:
        r = take_properties(s, b.input_ptr[b.input_used++]);
        if (r == DECODE_OK) r = start_range_coder(s, b);
        break;
      case STEP_LZMA_START:
        r = start_range_coder(s, b);
        break;
      case STEP_LZMA_RUN:
        r = run_lzma_chunk(s, b);
        break;
      case STEP_COPY:
        r = copy_chunk(s, b);
        break;
      default:
        r = DECODE_CORRUPT;
        break;
    }
    if (r == DECODE_STALLED) return DECODE_OK;
    if (r != DECODE_OK) return r;
  }
  return DECODE_OK;
}
