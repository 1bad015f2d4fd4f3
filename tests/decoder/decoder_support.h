// Shared helpers of the decoder tests: a heap for the allocator, runs of the
// decoder over exact-size buffers, the real encoder (the xz command and
// liblzma) and a builder for hand-made streams.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "decoder/decode_types.h"

namespace decoder_test {

using Bytes = std::vector<uint8_t>;

// Points the allocator at a fresh heap of `size` bytes (64 KiB by default).
class TestHeap {
 public:
  explicit TestHeap(size_t size = 64 * 1024);
  ~TestHeap();
  uintptr_t low() const;

 private:
  Bytes memory_;
};

struct DecodeRun {
  DecodeResult result;
  uint32_t input_used;
  uint32_t output_used;
  Bytes output;  // the bytes before output_used
  int live_blocks_after;
};

// decode_xz_stream over a copy of `input` and an output of `output_size`
// bytes, both in buffers of exactly that size.
DecodeRun run_stream(const Bytes& input, uint32_t output_size);

// decode_payload's outcome: its message (empty on success) and output.
struct PayloadRun {
  int32_t status;
  std::string message;
  int messages;
  Bytes output;
};
PayloadRun run_payload(const Bytes& input, size_t output_room);

// A fresh directory under /tmp, removed with its contents.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

// The xz command over `data` with `options` (words separated by spaces).
Bytes xz_compress(const Bytes& data, const std::string& options);

// liblzma's raw LZMA2 encoder: the data of one block.
struct Lzma2Options {
  uint32_t preset = 6;
  uint32_t dict_size = 1 << 20;
  uint32_t lc = 3, lp = 0, pb = 2;
};
Bytes lzma2_encode(const Bytes& data, const Lzma2Options& options = {});

// liblzma's single-call stream decoder; false when it rejects the input.
bool liblzma_decode(const Bytes& input, size_t output_room, Bytes& output);

uint32_t crc32_of(const Bytes& bytes);

// Inputs of the shapes the payload has.
Bytes arm_code(size_t size, uint32_t seed);
Bytes random_bytes(size_t size, uint32_t seed);
Bytes text(size_t size);

// The payload as the image carries it: the stream and its 4-byte size word.
Bytes with_size_word(Bytes stream, uint32_t size);

// Hand-made .xz streams.
struct BlockSpec {
  Bytes data;         // the block's LZMA2 data
  Bytes content;      // what it decodes to (for the check and the index)
  Bytes header_body;  // block flags onward, before padding; empty: the usual
  bool arm = false;
  uint8_t dictionary_byte = 16;
};
struct StreamSpec {
  uint8_t check = 1;  // 0 none, 1 CRC32
  std::vector<BlockSpec> blocks;
};
Bytes build_stream(const StreamSpec& spec);
// Offsets into a stream that build_stream made.
size_t footer_offset(const Bytes& stream);
size_t index_offset(const Bytes& stream);
// Recomputes the index CRC32 and the footer (backward size, CRC32) after
// the index was edited.
void reseal_index(Bytes& stream);
void reseal_footer(Bytes& stream);

}  // namespace decoder_test
