// Raw LZMA2 data, with or without BCJ-ARM, through the chunk decoder into a
// bounded output, against liblzma's raw decoder. The last byte picks the
// filter (bit 6) and the dictionary size (bits 5-0); the rest is the block's
// data, so that raw LZMA2 output plus one byte makes a seed.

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
  const uint32_t dictionary_size = (2 + (p & 1)) << (p / 2 + 11);
  // The data in a buffer of its own exact size.
  const uint32_t length = static_cast<uint32_t>(size - 1);
  std::unique_ptr<uint8_t[]> in(new uint8_t[length]);
  memcpy(in.get(), data, length);

  auto lzma2 = std::make_unique<Lzma2State>();
  prepare_lzma2_block(*lzma2, dictionary_size);
  BranchFilterState filter{};
  filter.filter_id = BRANCH_FILTER_ARM;
  filter.is_single_call = true;

  std::unique_ptr<uint8_t[]> out(new uint8_t[OUTPUT_ROOM]);
  DecodeBuffers b{in.get(), 0, length, out.get(), 0, OUTPUT_ROOM};
  const DecodeResult r =
      arm ? run_branch_filter(filter, *lzma2, b) : decode_lzma2_chunks(*lzma2, b);
  if (r != DECODE_OK && r != DECODE_STREAM_END && r != DECODE_CORRUPT) abort();
  if (b.input_used > length || b.output_used > OUTPUT_ROOM) abort();

  lzma_options_lzma options{};
  options.dict_size = dictionary_size;
  lzma_filter filters[3];
  int n = 0;
  if (arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  std::unique_ptr<uint8_t[]> reference(new uint8_t[OUTPUT_ROOM]);
  size_t in_pos = 0, out_pos = 0;
  if (lzma_raw_buffer_decode(filters, nullptr, in.get(), &in_pos, length, reference.get(),
                             &out_pos, OUTPUT_ROOM) != LZMA_OK)
    return 0;
  // liblzma reached the end byte within the room: so must we, with the
  // same bytes, having read the same input.
  if (r != DECODE_STREAM_END) abort();
  if (b.input_used != in_pos || b.output_used != out_pos) abort();
  if (memcmp(out.get(), reference.get(), out_pos) != 0) abort();
  return 0;
}
