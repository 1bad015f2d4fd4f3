// Raw LZMA2 data, with or without BCJ-ARM, through the chunk decoder into a
// bounded output, against liblzma's raw decoder. The last byte picks the
// filter (bit 6), the dictionary size (bits 5-0) and whether the input is
// handed over a few bytes per call (bit 7, without the filter); the rest is the block's data, so
// that raw LZMA2 output plus one byte makes a seed.

#include <lzma.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "decoder/branch_filter.h"
#include "decoder/lzma2.h"

namespace {
constexpr uint32_t OUTPUT_ROOM = 256 * 1024;
constexpr uint32_t DICTIONARY_BYTE_LIMIT = 24;  // up to 12 MiB for liblzma
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > UINT32_MAX) return 0;
  const uint8_t selector = data[size - 1];
  const bool arm = (selector & 0x40) != 0;
  const uint32_t p = (selector & 0x3F) % DICTIONARY_BYTE_LIMIT;
  const uint32_t dictionary_size = lzma2_dictionary_size(p);
  const uint32_t length = static_cast<uint32_t>(size - 1);
  // The filter converts a block in the one call that ends it, as the
  // single-call stream decoder makes it; only LZMA2 alone is fed in steps.
  const uint32_t step = (selector & 0x80) != 0 && !arm ? 1 + length % 61 : length;

  auto lzma2 = std::make_unique<Lzma2State>();
  prepare_lzma2_block(*lzma2, dictionary_size);
  BranchFilterState filter{};
  filter.filter_id = BRANCH_FILTER_ARM;
  filter.is_single_call = true;

  // Each call sees the input so far in a buffer of exactly that size, so a
  // read past what it was given is caught.
  std::unique_ptr<uint8_t[]> out(new uint8_t[OUTPUT_ROOM]);
  std::unique_ptr<uint8_t[]> in;
  DecodeBuffers b{nullptr, 0, 0, out.get(), 0, OUTPUT_ROOM};
  DecodeResult r;
  do {
    b.input_size = length - b.input_size > step ? b.input_size + step : length;
    in.reset(new uint8_t[b.input_size]);
    memcpy(in.get(), data, b.input_size);
    b.input_ptr = in.get();
    r = arm ? run_branch_filter(filter, *lzma2, b) : decode_lzma2_chunks(*lzma2, b);
    if (b.input_used > b.input_size || b.output_used > OUTPUT_ROOM) abort();
  } while (r == DECODE_OK && b.input_size < length);
  if (r != DECODE_OK && r != DECODE_STREAM_END && r != DECODE_CORRUPT) abort();

  lzma_options_lzma options{};
  options.dict_size = dictionary_size;
  lzma_filter filters[3];
  int n = 0;
  if (arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  std::unique_ptr<uint8_t[]> reference(new uint8_t[OUTPUT_ROOM]);
  size_t in_pos = 0, out_pos = 0;
  if (lzma_raw_buffer_decode(filters, nullptr, data, &in_pos, length, reference.get(),
                             &out_pos, OUTPUT_ROOM) != LZMA_OK)
    return 0;
  // liblzma reached the end byte within the room: so must we, with the
  // same bytes, having read the same input.
  if (r != DECODE_STREAM_END) abort();
  if (b.input_used != in_pos || b.output_used != out_pos) abort();
  if (memcmp(out.get(), reference.get(), out_pos) != 0) abort();
  return 0;
}
