// LZMA2 chunks and LZMA symbols, through decode_lzma2_chunks over exactly
// the block's data, so every chunk's end passes through the tail buffer and
// any read past the data is caught.

#include <lzma.h>

#include <gtest/gtest.h>

#include <memory>

#include "decoder/lzma2.h"
#include "tests/decoder/decoder_support.h"

namespace decoder_test {
namespace {

struct Lzma2Run {
  DecodeResult result;
  Bytes output;
  uint32_t input_used;
};

// `step` > 0 hands the input over that many bytes more per call.
Lzma2Run run_lzma2(const Bytes& data, uint32_t output_size, uint32_t dictionary_size = 1 << 20,
                   uint32_t step = 0) {
  std::unique_ptr<uint8_t[]> in(new uint8_t[data.size()]);
  if (!data.empty()) memcpy(in.get(), data.data(), data.size());
  std::unique_ptr<uint8_t[]> out(new uint8_t[output_size]);
  auto s = std::make_unique<Lzma2State>();
  prepare_lzma2_block(*s, dictionary_size);
  const uint32_t size = static_cast<uint32_t>(data.size());
  DecodeBuffers b{in.get(), 0, step == 0 ? size : 0, out.get(), 0, output_size};
  DecodeResult r;
  for (;;) {
    r = decode_lzma2_chunks(*s, b);
    if (r != DECODE_OK || b.input_size == size) break;
    b.input_size = b.input_size + step < size ? b.input_size + step : size;
  }
  return {r, Bytes(out.get(), out.get() + b.output_used), b.input_used};
}

Bytes stored_chunk(uint8_t control, const Bytes& content) {
  Bytes c = {control, static_cast<uint8_t>((content.size() - 1) >> 8),
             static_cast<uint8_t>(content.size() - 1)};
  c.insert(c.end(), content.begin(), content.end());
  return c;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One LZMA chunk (with its end byte) that continues `dictionary`: liblzma
// with a preset dictionary opens with 0xC0, no dictionary reset.
Bytes lzma_chunk_after(const Bytes& dictionary, const Bytes& data) {
  lzma_options_lzma lzma;
  lzma_lzma_preset(&lzma, 6);
  lzma.preset_dict = dictionary.data();
  lzma.preset_dict_size = static_cast<uint32_t>(dictionary.size());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(data.size() + 1024);
  size_t pos = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos,
                                   out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

TEST(DecodeLzma2Chunks, FollowsTheResetRulesAcrossChunks) {
  const Bytes a = random_bytes(600, 1);
  const Bytes b = random_bytes(400, 2);
  const Bytes again = concat({a, b});
  Bytes chunk = lzma_chunk_after(again, again);  // all matches into the dictionary
  ASSERT_EQ(chunk[0] & 0xE0, 0xC0);
  Bytes reset_chunk = chunk;
  reset_chunk[0] |= 0xE0;
  Bytes no_properties = chunk;  // 0x80 with the properties byte taken out
  no_properties[0] = static_cast<uint8_t>(0x80 | (chunk[0] & 0x1F));
  no_properties.erase(no_properties.begin() + 5);

  struct ChunkCase {
    const char* name;
    Bytes data;
    DecodeResult result;
    Bytes output;
  };
  const ChunkCase cases[] = {
      {"end byte alone", {0x00}, DECODE_STREAM_END, {}},
      {"first chunk 0x02", concat({stored_chunk(0x02, a), {0x00}}), DECODE_CORRUPT, {}},
      {"first chunk 0x80", {0x80, 0x00, 0x00, 0x00, 0x05}, DECODE_CORRUPT, {}},
      {"first chunk 0xC0", concat({chunk}), DECODE_CORRUPT, {}},
      {"invalid control 0x03", concat({stored_chunk(0x01, a), {0x03}}), DECODE_CORRUPT, a},
      {"0x01 then 0x80", concat({stored_chunk(0x01, a), stored_chunk(0x02, b), no_properties}),
       DECODE_CORRUPT, again},
      {"0x01, 0x02, then 0xC0", concat({stored_chunk(0x01, a), stored_chunk(0x02, b), chunk}),
       DECODE_STREAM_END, concat({again, again})},
      {"match before the reset point",
       concat({stored_chunk(0x01, a), stored_chunk(0x02, b), reset_chunk}), DECODE_CORRUPT, again},
      {"0x02 chunks need no new properties",
       concat({stored_chunk(0x01, a), stored_chunk(0x02, b), stored_chunk(0x02, a), {0x00}}),
       DECODE_STREAM_END, concat({a, b, a})},
  };
  for (const ChunkCase& c : cases) {
    const Lzma2Run run = run_lzma2(c.data, 4096);
    EXPECT_EQ(run.result, c.result) << c.name;
    EXPECT_TRUE(run.output.size() >= c.output.size() &&
                std::equal(c.output.begin(), c.output.end(), run.output.begin()))
        << c.name;
  }
}

// LZMA1 data ending in the end-of-data marker (a match at distance 2^32),
// as one LZMA2 chunk that promises a byte more than the data holds.
Bytes lzma_with_end_marker(const Bytes& content) {
  lzma_options_lzma lzma;
  lzma_lzma_preset(&lzma, 6);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes packed(content.size() + 1024);
  size_t size = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, content.data(), content.size(), packed.data(),
                                   &size, packed.size()),
            LZMA_OK);
  const uint32_t usize = static_cast<uint32_t>(content.size());  // one more, minus one
  Bytes chunk = {static_cast<uint8_t>(0xE0 | (usize >> 16)), static_cast<uint8_t>(usize >> 8),
                 static_cast<uint8_t>(usize), static_cast<uint8_t>((size - 1) >> 8),
                 static_cast<uint8_t>(size - 1), 93};
  chunk.insert(chunk.end(), packed.begin(), packed.begin() + size);
  chunk.push_back(0x00);
  return chunk;
}

TEST(DecodeLzma2Chunks, ChecksPropertiesAndChunkSizes) {
  const Bytes content = arm_code(5000, 3);
  const Bytes good = lzma2_encode(content);
  ASSERT_EQ(good[0] & 0xE0, 0xE0);
  ASSERT_EQ(good[5], 93) << "lc 3, lp 0, pb 2";
  const uint32_t packed = (uint32_t{good[3]} << 8 | good[4]) + 1;

  auto edit = [&](auto change) {
    Bytes d = good;
    change(d);
    return d;
  };
  auto with_packed_size = [&](Bytes d, uint32_t size) {
    d[3] = static_cast<uint8_t>((size - 1) >> 8);
    d[4] = static_cast<uint8_t>(size - 1);
    return d;
  };
  struct SizeCase {
    const char* name;
    Bytes data;
    DecodeResult result;
    uint32_t dictionary_size = 1 << 20;
  };
  const SizeCase cases[] = {
      {"as encoded", good, DECODE_STREAM_END},
      {"properties 225", edit([](Bytes& d) { d[5] = 225; }), DECODE_CORRUPT},
      {"lc 4 lp 1", edit([](Bytes& d) { d[5] = 13; }), DECODE_CORRUPT},
      {"compressed size 4", Bytes{0xE0, 0x00, 0x00, 0x00, 0x03, 93}, DECODE_CORRUPT},
      {"first start byte 0xFF", edit([](Bytes& d) { d[6] = 0xFF; }), DECODE_STREAM_END},
      {"range coder not at 0 after the last byte",
       edit([&](Bytes& d) { d[6 + packed - 1] ^= 0x01; }), DECODE_CORRUPT},
      {"a byte left over",
       [&] {
         Bytes d = with_packed_size(good, packed + 1);
         d.insert(d.begin() + 6 + packed, 0x00);
         return d;
       }(),
       DECODE_CORRUPT},
      {"a byte short",
       [&] {
         Bytes d = with_packed_size(good, packed - 1);
         d.erase(d.begin() + 6 + packed - 1);
         return d;
       }(),
       DECODE_CORRUPT},
      {"distances beyond the dictionary size", good, DECODE_CORRUPT, 64},
      {"an end-of-data marker", lzma_with_end_marker(content), DECODE_CORRUPT},
  };
  for (const SizeCase& c : cases) {
    const Lzma2Run run = run_lzma2(c.data, 8192, c.dictionary_size);
    EXPECT_EQ(run.result, c.result) << c.name;
    if (c.result == DECODE_STREAM_END) {
      EXPECT_EQ(run.output, content) << c.name;
    }
  }
}

TEST(DecodeLzma2Chunks, LongAndShortMatchesRepeatThePattern) {
  // One byte, then a run that LZMA codes as long matches at distance 1, and
  // a pattern of period 3 that needs overlapping copies.
  Bytes content(1, 'x');
  content.insert(content.end(), 5000, 'x');
  for (int i = 0; i < 3000; ++i) content.push_back("abc"[i % 3]);
  const Bytes data = lzma2_encode(content);
  // Output room ending inside a match: stops there and says so.
  for (uint32_t room : {1u, 2u, 300u, 5001u, 8000u}) {
    const Lzma2Run run = run_lzma2(data, room);
    EXPECT_EQ(run.result, DECODE_OK) << room;
    ASSERT_EQ(run.output.size(), room);
    EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), content.begin())) << room;
  }
  EXPECT_EQ(run_lzma2(data, static_cast<uint32_t>(content.size())).output, content);
}

TEST(DecodeLzma2Chunks, GoesOnWhereItStoppedForWantOfInput) {
  // Chunks of every kind, handed over a few bytes at a time: every stop in a
  // size field, in the start bytes and in the tail buffer is resumed.
  Bytes content = concat({text(70000), random_bytes(70000, 4), arm_code(70000, 5)});
  const Bytes data = lzma2_encode(content, {6, 1 << 16, 3, 0, 2});
  for (uint32_t step : {1u, 7u, 20u, 21u, 22u, 41u, 1000u}) {
    const Lzma2Run run =
        run_lzma2(data, static_cast<uint32_t>(content.size()), 1 << 16, step);
    EXPECT_EQ(run.result, DECODE_STREAM_END) << step;
    EXPECT_EQ(run.input_used, data.size()) << step;
    EXPECT_TRUE(run.output == content) << step;
  }
}

}  // namespace
}  // namespace decoder_test
