#include "decoder/branch_filter.h"

namespace {
constexpr uint8_t ARM_BL_ALWAYS = 0xEB;  // condition "always", opcode BL
constexpr uint32_t ARM_PC_AHEAD = 8;     // the PC reads two instructions ahead
}  // namespace

uint32_t convert_arm_branches(BranchFilterState& filter, uint8_t* bytes, uint32_t size) {
  const uint32_t walked = size & ~3u;
  uint8_t* const end = bytes + walked;
  // (offset of the word) + 8, less the word's address: the address is what
  // the loop has at hand.
  const uint32_t base = filter.position + ARM_PC_AHEAD - static_cast<uint32_t>(
                                                             reinterpret_cast<uintptr_t>(bytes));
  for (uint8_t* p = bytes; p != end;) {
    const uint8_t opcode = p[3];
    p += 4;
    if (__builtin_expect(opcode != ARM_BL_ALWAYS, 1)) continue;
    uint8_t* const word = p - 4;
    const uint32_t field = uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16;
    const uint32_t v =
        (field << 2) - (base + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(word)));
    word[0] = static_cast<uint8_t>(v >> 2);
    word[1] = static_cast<uint8_t>(v >> 10);
    word[2] = static_cast<uint8_t>(v >> 18);
  }
  return walked;
}

DecodeResult run_branch_filter(BranchFilterState& filter, Lzma2State& lzma2,
                               DecodeBuffers& buffers) {
  const uint32_t out_start = buffers.output_used;
  filter.last_result = decode_lzma2_chunks(lzma2, buffers);
  if (filter.last_result != DECODE_STREAM_END) return filter.last_result;
  // The whole block is in the output now: convert it in place, leaving the
  // last (size mod 4) bytes as they are.
  filter.position += convert_arm_branches(filter, buffers.output_ptr + out_start,
                                          buffers.output_used - out_start);
  return DECODE_STREAM_END;
}
