// LZMA symbols: the range decoder, literals, matches and repeated matches,
// written into the window. The whole coder state lives in locals for the
// length of a call; reads carry no bounds check, the caller guarantees
// LZMA_READ_MARGIN bytes behind rc_limit.

#include "decoder/lzma2.h"

#include <stddef.h>

#define LZMA_INLINE [[gnu::always_inline]] inline

namespace {

constexpr uint32_t RANGE_TOP = 1u << 24;
constexpr uint32_t PROBABILITY_BITS = 11;
constexpr uint32_t PROBABILITY_ONE = 1u << PROBABILITY_BITS;
constexpr uint32_t MOVE_BITS = 5;
// Where a run of 0 bits drives a probability (see masked_bit).
constexpr uint32_t ZERO_TARGET = PROBABILITY_ONE - (1u << MOVE_BITS) + 1;
constexpr uint32_t LITERAL_STATES = 7;        // states below this follow a literal
constexpr uint32_t MATCH_LENGTH_MIN = 2;
constexpr uint32_t DISTANCE_STATES = 4;
constexpr uint32_t DISTANCE_MODEL_START = 4;  // slots below are the distance itself
constexpr uint32_t DISTANCE_MODEL_END = 14;   // slots from here use direct bits
constexpr uint32_t ALIGNMENT_BITS = 4;

using Probability = uint16_t;

// How the literal bits are taken. On processors with deep pipelines a
// literal bit's branch mispredicts about half the time, and mask arithmetic
// wins; on ARM the branchy code takes fewer instructions. The host tests
// build the target's choice too (TAVRO_DECODER_TARGET_CHOICES), so both
// paths run there.
#if defined(__arm__) || defined(TAVRO_DECODER_TARGET_CHOICES)
constexpr bool MASKED_LITERAL_BITS = false;
#else
constexpr bool MASKED_LITERAL_BITS = true;
#endif

struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;

  // Kept normalised after every bit, so a call ends normalised.
  LZMA_INLINE void normalise() {
    if (range < RANGE_TOP) {
      range <<= 8;
      code = (code << 8) | *in++;
    }
  }

  LZMA_INLINE uint32_t bit(Probability& p) {
    const uint32_t prob = p;
    const uint32_t bound = (range >> PROBABILITY_BITS) * prob;
    uint32_t result;
    if (code < bound) {
      range = bound;
      p = static_cast<Probability>(prob + ((PROBABILITY_ONE - prob) >> MOVE_BITS));
      result = 0;
    } else {
      range -= bound;
      code -= bound;
      p = static_cast<Probability>(prob - (prob >> MOVE_BITS));
      result = 1;
    }
    normalise();
    return result;
  }

  // The same bit without a branch, for trees whose bits are hard to predict.
  LZMA_INLINE uint32_t tree_bit(Probability& p) {
    const uint32_t prob = p;
    const uint32_t bound = (range >> PROBABILITY_BITS) * prob;
    const uint32_t result = code >= bound ? 1 : 0;
    const uint32_t mask = 0u - result;
    range = result != 0 ? range - bound : bound;
    code -= bound & mask;
    p = static_cast<Probability>(result != 0 ? prob - (prob >> MOVE_BITS)
                                             : prob + ((PROBABILITY_ONE - prob) >> MOVE_BITS));
    normalise();
    return result;
  }

  // The same bit by mask arithmetic, which no compiler turns back into a
  // branch: zero is all ones for a 0, from the sign of the 64-bit difference.
  // A 0 moves the probability by (2048 - p) >> 5, a 1 by -(p >> 5); both are
  // -((p - target) >> 5), arithmetic shift, with target 2017 for a 0 and 0
  // for a 1.
  LZMA_INLINE uint32_t masked_bit(Probability& p) {
    const uint32_t prob = p;
    const uint32_t bound = (range >> PROBABILITY_BITS) * prob;
    const uint32_t zero = static_cast<uint32_t>(
        static_cast<uint64_t>(static_cast<int64_t>(uint64_t{code} - bound) >> 63));
    code -= bound & ~zero;
    range = (range - bound) + ((2 * bound - range) & zero);
    const uint32_t target = ZERO_TARGET & zero;
    p = static_cast<Probability>(prob - static_cast<uint32_t>(
                                            static_cast<int32_t>(prob - target) >> MOVE_BITS));
    normalise();
    return zero + 1;
  }

  LZMA_INLINE uint32_t literal_bit(Probability& p) {
    return MASKED_LITERAL_BITS ? masked_bit(p) : tree_bit(p);
  }

  // Bit tree of `bits` bits over probs[1 .. 2^bits).
  LZMA_INLINE uint32_t tree(Probability* probs, uint32_t bits) {
    uint32_t symbol = 1;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < bits; ++i) symbol = (symbol << 1) | tree_bit(probs[symbol]);
    return symbol - (1u << bits);
  }

  // A plain literal: eight of the hardest bits to predict.
  LZMA_INLINE uint32_t literal_tree(Probability* probs) {
    uint32_t symbol = 1;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < 8; ++i) symbol = (symbol << 1) | literal_bit(probs[symbol]);
    return symbol - 0x100;
  }

  LZMA_INLINE uint32_t reverse_tree(Probability* probs, uint32_t bits) {
    uint32_t symbol = 1;
    uint32_t value = 0;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < bits; ++i) {
      const uint32_t b = bit(probs[symbol]);
      symbol = (symbol << 1) | b;
      value |= b << i;
    }
    return value;
  }

  LZMA_INLINE uint32_t direct(uint32_t value, uint32_t bits) {
    do {
      range >>= 1;
      code -= range;
      const uint32_t mask = 0u - (code >> 31);  // all ones when the bit is 0
      code += range & mask;
      value = (value << 1) + (mask + 1);
      normalise();
    } while (--bits != 0);
    return value;
  }
};

LZMA_INLINE uint32_t decode_match_length(RangeDecoder& rc, Probability* coder, uint32_t pos_state) {
  if (rc.bit(coder[LENGTH_CHOICE]) == 0)
    return MATCH_LENGTH_MIN + rc.tree(coder + LENGTH_LOW + pos_state * 8, 3);
  if (rc.bit(coder[LENGTH_CHOICE2]) == 0)
    return MATCH_LENGTH_MIN + 8 + rc.tree(coder + LENGTH_MID + pos_state * 8, 3);
  return MATCH_LENGTH_MIN + 16 + rc.tree(coder + LENGTH_HIGH, 8);
}

// Processors that load and store words at any address copy a distant match
// a word at a time; the others copy bytes.
#if (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
     defined(__ARM_FEATURE_UNALIGNED)) && !defined(TAVRO_DECODER_TARGET_CHOICES)
constexpr bool WIDE_COPY = true;
#else
constexpr bool WIDE_COPY = false;
#endif
constexpr uint32_t WIDE_COPY_BYTES = 8;
// The others copy by words where the distance allows, from this length on.
constexpr uint32_t ALIGNED_COPY_MIN = 4;

// Copies as much of the pending match as the limit allows. A match longer
// than its distance repeats the pattern, as a byte-by-byte copy would; a
// wide copy is taken only where the source lies a whole word behind. The
// distance has been tested: pos - rep0 - 1 lies in the window.
LZMA_INLINE uint32_t copy_from_window(uint8_t* window, uint32_t pos, uint32_t limit,
                                      uint32_t& pending, uint32_t rep0) {
  uint32_t n = limit - pos;
  if (n > pending) n = pending;
  pending -= n;
  uint8_t* dst = window + pos;
  const uint8_t* src = dst - rep0 - 1;
  const uint8_t* const end = dst + n;
  if (WIDE_COPY && rep0 >= WIDE_COPY_BYTES - 1) {
    // Bytes between the match's end and the limit are written again before
    // anything reads them, so whole words may run past the end up to there.
    if (limit - pos >= ((n + WIDE_COPY_BYTES - 1) & ~(WIDE_COPY_BYTES - 1))) {
      do {
        uint64_t word;
        __builtin_memcpy(&word, src, WIDE_COPY_BYTES);
        __builtin_memcpy(dst, &word, WIDE_COPY_BYTES);
        dst += WIDE_COPY_BYTES;
        src += WIDE_COPY_BYTES;
      } while (dst < end);
      return pos + n;
    }
    for (; end - dst >= static_cast<ptrdiff_t>(WIDE_COPY_BYTES);
         dst += WIDE_COPY_BYTES, src += WIDE_COPY_BYTES) {
      uint64_t word;
      __builtin_memcpy(&word, src, WIDE_COPY_BYTES);
      __builtin_memcpy(dst, &word, WIDE_COPY_BYTES);
    }
  }
  if (!WIDE_COPY && ((rep0 + 1) & 3) == 0 && n >= ALIGNED_COPY_MIN) {
    // A distance that is a multiple of 4, as between ARM instructions: once
    // the destination stands at a word boundary, so does the source, and
    // whole words go at a time.
    while ((reinterpret_cast<uintptr_t>(dst) & 3) != 0) *dst++ = *src++;
    for (; end - dst >= 4; dst += 4, src += 4) {
      uint32_t word;
      __builtin_memcpy(&word, __builtin_assume_aligned(src, 4), 4);
      __builtin_memcpy(__builtin_assume_aligned(dst, 4), &word, 4);
    }
  }
  while (dst != end) *dst++ = *src++;
  return pos + n;
}

}  // namespace

bool decode_lzma_symbols(Lzma2State& s) {
  uint8_t* const window = s.window_ptr;
  uint32_t pos = s.window_pos;
  const uint32_t limit = s.window_limit;
  const uint32_t dictionary_size = s.dictionary_size;
  uint32_t pending = s.pending_length;
  uint32_t rep0 = s.rep0;

  // A match cut short by the previous call's limit goes on first.
  if (pos < limit && pending > 0 && rep0 < pos && rep0 < dictionary_size)
    pos = copy_from_window(window, pos, limit, pending, rep0);

  RangeDecoder rc{s.range, s.code, s.rc_input + s.rc_pos};
  const uint8_t* const in_limit = s.rc_input + s.rc_limit;
  Probability* const probs = s.probabilities;
  uint32_t rep1 = s.rep1;
  uint32_t rep2 = s.rep2;
  uint32_t rep3 = s.rep3;
  uint32_t state = s.state;
  const uint32_t lc = s.lc;
  const uint32_t lp_mask = s.lp_mask;
  const uint32_t pb_mask = s.pb_mask;
  bool valid = true;

  while (pos < limit && rc.in <= in_limit) {
    const uint32_t pos_state = pos & pb_mask;
    if (rc.bit(probs[PROB_MATCH_FLAG + state * LZMA_POS_STATES_MAX + pos_state]) == 0) {
      // Literal, in the context of the previous byte and the position.
      const uint32_t prev = pos != 0 ? window[pos - 1] : 0;
      Probability* const coder =
          probs + PROB_LITERAL +
          ((prev >> (8 - lc)) + ((pos & lp_mask) << lc)) * LITERAL_CODER_SIZE;
      uint32_t symbol = 1;
      if (state < LITERAL_STATES) {
        symbol = rc.literal_tree(coder);
        state = state < 4 ? 0 : state - 3;
      } else {
        // Matched literal: guided by the byte at distance rep0 + 1 until
        // the first bit that differs from it.
        uint32_t match = rep0 < pos ? window[pos - rep0 - 1] : 0;
        uint32_t offset = 0x100;
        do {
          match <<= 1;
          const uint32_t match_bit = match & offset;
          const uint32_t b = rc.literal_bit(coder[offset + match_bit + symbol]);
          symbol = (symbol << 1) | b;
          // match_bit after a 1, ~match_bit after a 0: by masks where the bit
          // came by masks, else by the select the compiler makes of it.
          if (MASKED_LITERAL_BITS) {
            offset &= match_bit ^ (b - 1);
          } else {
            offset &= b != 0 ? match_bit : ~match_bit;
          }
        } while (symbol < 0x100);
        state = state < 10 ? state - 3 : state - 6;
      }
      window[pos++] = static_cast<uint8_t>(symbol);
      continue;
    }

    uint32_t length;
    if (rc.bit(probs[PROB_REPEAT_FLAG + state]) == 0) {
      // New match: length, then distance.
      state = state < LITERAL_STATES ? 7 : 10;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      length = decode_match_length(rc, probs + PROB_MATCH_LENGTH, pos_state);
      const uint32_t dist_state = (length < DISTANCE_STATES + 1 ? length : DISTANCE_STATES + 1) - 2;
      const uint32_t slot =
          rc.tree(probs + PROB_DISTANCE_SLOT + dist_state * DISTANCE_SLOT_TREE_SIZE, 6);
      if (slot < DISTANCE_MODEL_START) {
        rep0 = slot;
      } else {
        const uint32_t bits = (slot >> 1) - 1;
        rep0 = (2 | (slot & 1)) << bits;
        if (slot < DISTANCE_MODEL_END) {
          rep0 += rc.reverse_tree(probs + PROB_DISTANCE_SPECIAL + rep0 - slot - 1, bits);
        } else {
          rep0 = rc.direct(2 | (slot & 1), bits - ALIGNMENT_BITS) << ALIGNMENT_BITS;
          rep0 += rc.reverse_tree(probs + PROB_ALIGNMENT, ALIGNMENT_BITS);
        }
      }
    } else if (rc.bit(probs[PROB_REPEAT0_FLAG + state]) == 0) {
      if (rc.bit(probs[PROB_REPEAT0_LONG_FLAG + state * LZMA_POS_STATES_MAX + pos_state]) == 0) {
        // Short repeated match: one byte at distance rep0 + 1.
        state = state < LITERAL_STATES ? 9 : 11;
        length = 1;
      } else {
        state = state < LITERAL_STATES ? 8 : 11;
        length = decode_match_length(rc, probs + PROB_REPEAT_LENGTH, pos_state);
      }
    } else {
      uint32_t distance;
      if (rc.bit(probs[PROB_REPEAT1_FLAG + state]) == 0) {
        distance = rep1;
      } else {
        if (rc.bit(probs[PROB_REPEAT2_FLAG + state]) == 0) {
          distance = rep2;
        } else {
          distance = rep3;
          rep3 = rep2;
        }
        rep2 = rep1;
      }
      rep1 = rep0;
      rep0 = distance;
      state = state < LITERAL_STATES ? 8 : 11;
      length = decode_match_length(rc, probs + PROB_REPEAT_LENGTH, pos_state);
    }

    // In single-call mode window_full is window_pos: a match may reach back
    // to the latest dictionary reset and no further.
    pending = length;
    if (rep0 >= pos || rep0 >= dictionary_size) {
      valid = false;
      break;
    }
    pos = copy_from_window(window, pos, limit, pending, rep0);
  }

  s.range = rc.range;
  s.code = rc.code;
  s.rc_pos = static_cast<uint32_t>(rc.in - s.rc_input);
  s.window_pos = pos;
  s.window_full = pos;
  s.pending_length = pending;
  s.rep0 = rep0;
  s.rep1 = rep1;
  s.rep2 = rep2;
  s.rep3 = rep3;
  s.state = state;
  return valid;
}
