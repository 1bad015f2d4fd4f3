// Streams from the real encoder, decoded byte for byte, and a differential
// check against liblzma over damaged streams.

#include <gtest/gtest.h>

#include <lzma.h>

#include <random>
#include <string>

#include "tests/decoder/decoder_support.h"

namespace decoder_test {
namespace {

// Checks the decoder against answers that come from outside it. One path compresses generated data
// with xz option strings, appends the size word and runs the payload entry, expecting the source
// bytes back. The other encodes through liblzma and gives the bare stream to both decoders, which
// must produce the same bytes. The generators are seeded with constants, so a round named in a
// failure message can be repeated.
struct RoundTrip {
  const char* options;
  Bytes data;
};

TEST(RoundTrip, DecodesWhatXzMakes) {
  const Bytes code = arm_code(300000, 11);
  // The ARM code starts at offset 130000, a multiple of 4, so its instructions stay word-aligned
  // for the BCJ filter. The total of 190001 bytes leaves one byte over, which the filter has to
  // pass through unchanged.
  const Bytes mixed = [] {
    Bytes m = text(60000);
    const Bytes r = random_bytes(70000, 12);
    const Bytes c = arm_code(60001, 13);
    m.insert(m.end(), r.begin(), r.end());
    m.insert(m.end(), c.begin(), c.end());
    return m;
  }();
  // Wherever lc and lp are given, their sum is at most 4, the limit of LZMA2. A block size of
  // 40000 cuts the 190001 mixed bytes into five blocks, the last of 30001. The sizes 1, 3, 4097
  // and 100002 end inside an ARM instruction.
  const RoundTrip cases[] = {
      {"--check=crc32 --arm --lzma2=preset=9,dict=32MiB", code},
      {"--check=crc32 --arm --lzma2=preset=9e,dict=32MiB", mixed},
      {"--check=crc32 --lzma2=preset=6", mixed},
      {"--check=none --arm --lzma2=preset=6", code},
      {"--check=none --lzma2=preset=1", mixed},
      {"--check=crc32 --arm --block-size=40000 --lzma2=preset=6", mixed},
      {"--check=none --block-size=65536 --lzma2=preset=3", code},
      {"--check=crc32 --arm --lzma2=preset=6", random_bytes(150000, 14)},
      {"--check=crc32 --arm --lzma2=preset=6,lc=0,lp=0,pb=0", mixed},
      {"--check=crc32 --arm --lzma2=preset=6,lc=4,lp=0,pb=4", mixed},
      {"--check=crc32 --arm --lzma2=preset=6,lc=0,lp=4,pb=2", mixed},
      {"--check=crc32 --arm --lzma2=preset=6,lc=1,lp=3,pb=1", code},
      {"--check=crc32 --arm --lzma2=preset=6,dict=4KiB", mixed},
      {"--check=crc32 --arm --lzma2=preset=6,dict=64MiB,mf=hc3", mixed},
      {"--check=crc32 --arm --lzma2=preset=6,nice=273,mode=normal", Bytes(200000, 0)},
      {"--check=crc32 --arm --lzma2=preset=6", arm_code(1, 15)},
      {"--check=crc32 --arm --lzma2=preset=6", arm_code(3, 15)},
      {"--check=crc32 --arm --lzma2=preset=6", arm_code(4097, 15)},
      {"--check=crc32 --arm --lzma2=preset=6", arm_code(100002, 15)},
      {"--check=crc32 --arm --lzma2=preset=6", Bytes{}},
  };
  for (const RoundTrip& c : cases) {
    TestHeap heap;
    const uint32_t size = static_cast<uint32_t>(c.data.size());
    const Bytes payload = with_size_word(xz_compress(c.data, c.options), size);
    // The spare byte keeps the room above zero for the empty case.
    const PayloadRun run = run_payload(payload, c.data.size() + 1);
    EXPECT_EQ(run.status, 0) << c.options << " (" << size << " bytes): " << run.message;
    // The comparison is bounded by the source data, so the spare byte is not looked at.
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), run.output.begin()))
        << c.options << " (" << size << " bytes)";
  }
}

// liblzma's stream encoder with BCJ-ARM (or not) and LZMA2 options.
Bytes encode(const Bytes& data, bool arm, uint32_t check, const lzma_options_lzma& lzma) {
  // Room for the longest chain: ARM, LZMA2 and the LZMA_VLI_UNKNOWN entry that ends the list.
  lzma_filter filters[3];
  int n = 0;
  if (arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, const_cast<lzma_options_lzma*>(&lzma)};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  Bytes out(lzma_stream_buffer_bound(data.size()));
  size_t pos = 0;
  // A non-fatal EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_EQ(lzma_stream_buffer_encode(filters, check == 0 ? LZMA_CHECK_NONE : LZMA_CHECK_CRC32,
                                      nullptr, data.data(), data.size(), out.data(), &pos,
                                      out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

void expect_same_as_liblzma(const Bytes& input, uint32_t room, const std::string& what) {
  TestHeap heap;
  const DecodeRun ours = run_stream(input, room);
  Bytes theirs;
  ASSERT_TRUE(liblzma_decode(input, room, theirs)) << what;
  EXPECT_EQ(ours.result, DECODE_STREAM_END) << what;
  EXPECT_TRUE(ours.output == theirs) << what;
}

TEST(RoundTrip, AgreesWithLiblzmaOverRandomSettings) {
  std::mt19937 rng(99);
  for (int round = 0; round < 40; ++round) {
    lzma_options_lzma lzma;
    // Fills the whole struct, so it has to come before the single fields are overridden.
    lzma_lzma_preset(&lzma, rng() % 10);
    lzma.lc = rng() % 5;
    // Keeps lc + lp within 4: with lc = 3, lp is 0 or 1.
    lzma.lp = rng() % (5 - lzma.lc);
    lzma.pb = rng() % 5;
    // Gives 4 KiB to 512 KiB, so the larger inputs can outgrow the dictionary.
    lzma.dict_size = 4096u << (rng() % 8);
    // Gives 8 to 273, and 273 is the longest match LZMA can code.
    lzma.nice_len = 8 + rng() % 266;
    lzma.mode = rng() % 2 ? LZMA_MODE_FAST : LZMA_MODE_NORMAL;
    Bytes data;
    for (int part = 0; part < 3; ++part) {
      const size_t size = rng() % 30000;
      // The second draw happens only when the first is not 0, so the three kinds come up about
      // equally often.
      const Bytes piece = rng() % 3 == 0   ? random_bytes(size, rng())
                          : rng() % 2 == 0 ? text(size)
                                           : arm_code(size, rng());
      data.insert(data.end(), piece.begin(), piece.end());
    }
    const bool arm = rng() % 2 == 0;
    const Bytes input = encode(data, arm, rng() % 2, lzma);
    expect_same_as_liblzma(input, static_cast<uint32_t>(data.size()),
                           "round " + std::to_string(round));
  }
}

TEST(RoundTrip, AgreesWithLiblzmaOnDamagedStoredChunks) {
  // Incompressible data goes into uncompressed chunks; without a check a
  // damaged byte there still decodes, in both, to the same bytes.
  lzma_options_lzma lzma;
  lzma_lzma_preset(&lzma, 6);
  const Bytes data = random_bytes(100000, 23);
  const Bytes source = encode(data, true, 0, lzma);
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    // Starts from the undamaged stream again, so damage does not add up over the rounds.
    Bytes input = source;
    // The mask has a single bit set, so the byte is sure to change.
    input[24 + 3 + rng() % 60000] ^= static_cast<uint8_t>(1u << (rng() % 8));
    expect_same_as_liblzma(input, static_cast<uint32_t>(data.size()),
                           "round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace decoder_test
