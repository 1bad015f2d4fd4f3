// The container: headers, blocks, index and footer, each rule broken once by
// a hand-made stream, and the front end's messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "decoder/front_end.h"
#include "decoder/xz_stream.h"
#include "tavro/decoder.h"
#include "tests/decoder/decoder_support.h"

namespace decoder_test {
namespace {

// Builds small XZ streams by hand, breaks one rule in each and checks the result code, the
// positions and the message that come back. The helpers start from a one-block stream whose layout
// is fixed, which is why the cases can use plain offsets. Where a change would also spoil a CRC32
// or the backward size, a helper reseals it, so that the rule under test is reached. Later tests
// cover cut input, short output room, the payload entry with its heap, and the integer reader.
const Bytes CONTENT = {'a', 'b', 'c', 'd', 'e'};
// One uncompressed chunk with a dictionary reset, then the end byte: 9 bytes,
// so the block carries 3 bytes of padding.
const Bytes STORED = {0x01, 0x00, 0x04, 'a', 'b', 'c', 'd', 'e', 0x00};

// With its 12-byte header, 9 data bytes and a 4-byte CRC32, this block has an unpadded size of 25,
// and it holds 5 bytes uncompressed. Those are the 25 and 5 in the index records below; the 3
// padding bytes do not count.
BlockSpec stored_block() { return BlockSpec{STORED, CONTENT, {}, false, 16}; }

// With check 1 the stream is 60 bytes: stream header at 0, block header at 12, data at 24, padding
// at 33, CRC32 at 36, index at 40 and footer at 48. The offsets in the cases rely on this, so a
// change to STORED or to the header length moves them.
StreamSpec one_block(uint8_t check = 1) { return StreamSpec{check, {stored_block()}}; }

// The body is what lies between the header's size byte and its CRC32: the block flags, optional
// sizes, filter flags and any padding given by hand. In the flags, 0x40 announces a compressed
// size, 0x80 an uncompressed size and 0xC0 both, in that order. The data stays valid, so the
// header alone decides the result.
Bytes with_header_body(Bytes body) {
  StreamSpec spec = one_block();
  spec.blocks[0].header_body = std::move(body);
  return build_stream(spec);
}

Bytes stream_header(uint8_t flags0, uint8_t flags1, bool good_crc) {
  Bytes h = {0xFD, '7', 'z', 'X', 'Z', 0x00, flags0, flags1};
  // The CRC32 covers only the two flag bytes, not the magic, and is stored low byte first.
  uint32_t crc = crc32_of({flags0, flags1});
  // One flipped bit is enough. With check 4 it separates two results: a bad CRC32 gives
  // DECODE_CORRUPT, a good one DECODE_UNSUPPORTED, so the CRC32 has to be judged before the flags.
  if (!good_crc) crc ^= 1;
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return h;
}

// Replaces the index records (after the indicator) and reseals.
Bytes with_index_records(Bytes records) {
  Bytes s = build_stream(one_block());
  const size_t index = index_offset(s);
  const size_t footer = footer_offset(s);
  // The + 1 keeps the index indicator byte; the old records, padding and CRC32 are left behind.
  Bytes rebuilt(s.begin(), s.begin() + index + 1);
  rebuilt.insert(rebuilt.end(), records.begin(), records.end());
  while ((rebuilt.size() - index) % 4 != 0) rebuilt.push_back(0);
  // The footer stores the index size in 4-byte units, less one. The CRC32 is not in yet and is
  // exactly one unit, so the plain quotient is already right: records 1, 25, 5 make 4 bytes and
  // give 1, and the finished index has 8 bytes, 8 / 4 - 1 = 1.
  const uint32_t backward = static_cast<uint32_t>((rebuilt.size() - index) / 4);
  rebuilt.insert(rebuilt.end(), 4, 0);  // index CRC32, sealed below
  rebuilt.insert(rebuilt.end(), s.begin() + footer, s.end());
  // The footer has moved if the new records take more words than the old ones, so its offset is
  // looked up again.
  const size_t f = footer_offset(rebuilt);
  for (int i = 0; i < 4; ++i) rebuilt[f + 4 + i] = static_cast<uint8_t>(backward >> (8 * i));
  reseal_index(rebuilt);
  // The footer's CRC32 covers the backward size, so this has to follow the loop that writes it.
  reseal_footer(rebuilt);
  return rebuilt;
}

// Two blocks of different sizes from xz, their index records swapped and
// the index resealed: the sums still agree, only the records' order tells
// (xz -t refuses it too).
Bytes with_records_swapped() {
  // The block list cuts the 60 bytes into blocks of 20 and 40, so the two records are sure to
  // differ in their uncompressed size.
  Bytes s = xz_compress(arm_code(60, 6), "--check=crc32 --block-list=20,40");
  const size_t index = index_offset(s);
  // Returns the offset just past a multibyte integer; a set top bit means that another byte
  // follows.
  auto integer_end = [&](size_t at) {
    while (s[at] & 0x80) ++at;
    return at + 1;
  };
  const size_t first = index + 2;  // after the indicator and the record count 2
  EXPECT_EQ(s[index + 1], 2);
  // A record is two integers, unpadded size and uncompressed size, hence two steps.
  const size_t second = integer_end(integer_end(first));
  const size_t end = integer_end(integer_end(second));
  // Brings the second record to the front. The index keeps its length, so its padding and the
  // footer's backward size stay right and only the index CRC32 needs resealing.
  std::rotate(s.begin() + first, s.begin() + second, s.begin() + end);
  reseal_index(s);
  return s;
}

// The edit gets a fresh valid stream. Nothing is resealed here, so an edit under a CRC32 has to
// reseal it itself unless the mismatch is the point of the case.
Bytes edited(std::function<void(Bytes&)> edit) {
  Bytes s = build_stream(one_block());
  edit(s);
  return s;
}

// The stream is made by a function, so it is built when its case runs and not during static
// initialization, when the records case would already have to call xz.
struct StreamCase {
  const char* name;
  std::function<Bytes()> make;
  DecodeResult expected;
};

// The expected code also fixes the order of the checks: 11 bytes are DECODE_CORRUPT, and
// DECODE_NOT_XZ needs a whole header with wrong magic. Bare headers are filled up to 64 bytes so
// that their flags, not a lack of input, decide. In the index padding case, two blocks give one
// indicator, one count and four record bytes, so offset 6 is the first padding byte.
const StreamCase STREAM_CASES[] = {
    // Stream header.
    {"empty input", [] { return Bytes{}; }, DECODE_CORRUPT},
    {"11 bytes", [] { Bytes s = build_stream(one_block()); s.resize(11); return s; }, DECODE_CORRUPT},
    {"wrong magic", [] { return edited([](Bytes& s) { s[0] = 0xFE; }); }, DECODE_NOT_XZ},
    {"wrong magic byte 5", [] { return edited([](Bytes& s) { s[5] = 0x01; }); }, DECODE_NOT_XZ},
    {"check 4, header CRC wrong", [] { return stream_header(0, 4, false); }, DECODE_CORRUPT},
    {"check 4", [] { Bytes s = stream_header(0, 4, true); s.resize(64, 0); return s; }, DECODE_UNSUPPORTED},
    {"reserved stream flag", [] { Bytes s = stream_header(1, 1, true); s.resize(64, 0); return s; }, DECODE_UNSUPPORTED},
    {"reserved check bits", [] { Bytes s = stream_header(0, 0x11, true); s.resize(64, 0); return s; }, DECODE_UNSUPPORTED},
    // Block header.
    {"block header CRC", [] { return edited([](Bytes& s) { s[12 + 8] ^= 1; }); }, DECODE_CORRUPT},
    {"reserved block flag", [] { return with_header_body({0x04, 0x21, 0x01, 16}); }, DECODE_UNSUPPORTED},
    {"three filters", [] { return with_header_body({0x02, 0x07, 0x00, 0x03, 0x00, 0x21, 0x01, 16}); }, DECODE_UNSUPPORTED},
    {"first filter 0x03", [] { return with_header_body({0x01, 0x03, 0x00, 0x21, 0x01, 16}); }, DECODE_UNSUPPORTED},
    {"BCJ-ARM with properties", [] { return with_header_body({0x01, 0x07, 0x04, 0, 0, 0, 0, 0x21, 0x01, 16}); }, DECODE_UNSUPPORTED},
    {"filter id other than LZMA2", [] { return with_header_body({0x00, 0x03, 0x01, 16}); }, DECODE_UNSUPPORTED},
    {"LZMA2 properties size 2", [] { return with_header_body({0x00, 0x21, 0x02, 16, 0}); }, DECODE_UNSUPPORTED},
    {"dictionary byte 40", [] { return with_header_body({0x00, 0x21, 0x01, 40}); }, DECODE_UNSUPPORTED},
    {"dictionary byte 39", [] { return with_header_body({0x00, 0x21, 0x01, 39}); }, DECODE_STREAM_END},
    {"header padding 0x01", [] { return with_header_body({0x00, 0x21, 0x01, 16, 0x01}); }, DECODE_UNSUPPORTED},
    // A 12-byte header whose body leaves one byte for the LZMA2 filter flags.
    {"one byte for LZMA2 flags", [] { return with_header_body({0xC0, 0x80, 0x80, 0x80, 0x01, 0x05, 0x21}); }, DECODE_CORRUPT},
    {"no byte for LZMA2 properties", [] { return with_header_body({0xC0, 0x80, 0x80, 0x01, 0x05, 0x21, 0x01}); }, DECODE_CORRUPT},
    {"size field 0x80 0x00", [] { return with_header_body({0x40, 0x80, 0x00, 0x21, 0x01, 16}); }, DECODE_CORRUPT},
    {"size field of 9 continued bytes", [] { return with_header_body({0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x21, 0x01, 16}); }, DECODE_CORRUPT},
    {"size field runs into the CRC32", [] { return with_header_body({0x40, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}); }, DECODE_CORRUPT},
    // Declared sizes.
    {"declared sizes right", [] { return with_header_body({0xC0, 9, 5, 0x21, 0x01, 16}); }, DECODE_STREAM_END},
    {"declared compressed too small", [] { return with_header_body({0x40, 8, 0x21, 0x01, 16}); }, DECODE_CORRUPT},
    {"declared compressed too large", [] { return with_header_body({0x40, 10, 0x21, 0x01, 16}); }, DECODE_CORRUPT},
    {"declared uncompressed too small", [] { return with_header_body({0x80, 4, 0x21, 0x01, 16}); }, DECODE_CORRUPT},
    {"declared uncompressed too large", [] { return with_header_body({0x80, 6, 0x21, 0x01, 16}); }, DECODE_CORRUPT},
    // Block body.
    {"block padding not zero", [] { return edited([](Bytes& s) { s[24 + 9] = 1; }); }, DECODE_CORRUPT},
    {"block check wrong", [] { return edited([](Bytes& s) { s[24 + 12 + 3] ^= 0x80; }); }, DECODE_CORRUPT},
    {"LZMA2 error passed on", [] { return edited([](Bytes& s) { s[24] = 0x03; }); }, DECODE_CORRUPT},
    {"check none", [] { return build_stream(one_block(0)); }, DECODE_STREAM_END},
    {"check CRC32 bytes under check none", [] { Bytes s = build_stream(one_block(0)); s.insert(s.begin() + 36, 4, 0); return s; }, DECODE_CORRUPT},
    // Index.
    {"record count 2 for 1 block", [] { return with_index_records({2, 25, 5, 25, 5}); }, DECODE_CORRUPT},
    {"unpadded size off", [] { return with_index_records({1, 26, 5}); }, DECODE_CORRUPT},
    {"uncompressed size off", [] { return with_index_records({1, 25, 6}); }, DECODE_CORRUPT},
    {"record count not in shortest form", [] { return with_index_records({0x81, 0x00, 25, 5}); }, DECODE_CORRUPT},
    {"records swapped", [] { return with_records_swapped(); }, DECODE_CORRUPT},
    {"records resealed right", [] { return with_index_records({1, 25, 5}); }, DECODE_STREAM_END},
    {"index padding not zero", [] { Bytes s = build_stream(StreamSpec{1, {stored_block(), stored_block()}}); s[index_offset(s) + 6] = 1; reseal_index(s); return s; }, DECODE_CORRUPT},
    {"index CRC32 wrong", [] { return edited([](Bytes& s) { s[footer_offset(s) - 1] ^= 1; }); }, DECODE_CORRUPT},
    // Footer.
    {"footer magic", [] { return edited([](Bytes& s) { s[s.size() - 1] = 'Y'; }); }, DECODE_CORRUPT},
    {"footer CRC32", [] { return edited([](Bytes& s) { s[footer_offset(s)] ^= 1; }); }, DECODE_CORRUPT},
    {"backward size off by one", [] { return edited([](Bytes& s) { s[footer_offset(s) + 4] += 1; reseal_footer(s); }); }, DECODE_CORRUPT},
    {"footer check type differs", [] { return edited([](Bytes& s) { s[footer_offset(s) + 9] = 0; reseal_footer(s); }); }, DECODE_CORRUPT},
    {"footer reserved flag", [] { return edited([](Bytes& s) { s[footer_offset(s) + 8] = 1; reseal_footer(s); }); }, DECODE_CORRUPT},
    // Whole streams.
    {"no blocks", [] { return build_stream(StreamSpec{1, {}}); }, DECODE_STREAM_END},
    {"two blocks", [] { return build_stream(StreamSpec{1, {stored_block(), stored_block()}}); }, DECODE_STREAM_END},
};

TEST(DecodeXzStream, KeepsEveryRuleOfTheContainer) {
  for (const StreamCase& c : STREAM_CASES) {
    TestHeap heap;
    const Bytes input = c.make();
    // Room for the largest case: the stream with swapped records decodes to 60 bytes before its
    // index is judged.
    const DecodeRun run = run_stream(input, 64);
    EXPECT_EQ(run.result, c.expected) << c.name;
    if (run.result == DECODE_STREAM_END) {
      EXPECT_EQ(run.input_used, input.size()) << c.name;
    } else {
      // A failed run has to report no progress, even where blocks were decoded before the error,
      // as in the index and footer cases.
      EXPECT_EQ(run.input_used, 0u) << c.name << ": positions set back";
      EXPECT_EQ(run.output_used, 0u) << c.name;
    }
  }
}

TEST(DecodeXzStream, StopsAfterTheFooter) {
  TestHeap heap;
  const Bytes stream = build_stream(one_block());
  // The four bytes of the size word follow the footer and have to be left unread.
  const Bytes input = with_size_word(stream, 5);
  const DecodeRun run = run_stream(input, 64);
  EXPECT_EQ(run.result, DECODE_STREAM_END);
  EXPECT_EQ(run.input_used, stream.size());
  EXPECT_EQ(run.output, CONTENT);
}

TEST(DecodeXzStream, AStreamWithoutBlocksWritesNothing) {
  TestHeap heap;
  const Bytes stream = build_stream(StreamSpec{1, {}});
  // The index of an empty stream takes 8 bytes: indicator, record count 0, two bytes of padding
  // and the CRC32.
  EXPECT_EQ(stream.size(), 12u + 8 + 12);
  const DecodeRun run = run_stream(stream, 1);
  EXPECT_EQ(run.result, DECODE_STREAM_END);
  EXPECT_EQ(run.output_used, 0u);
}

TEST(DecodeXzStream, ACutAnywhereIsCorruptAndSetsBack) {
  TestHeap heap;
  const Bytes stream = xz_compress(arm_code(3000, 1), "--check=crc32 --arm --lzma2=preset=6");
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    // The room of 4096 is more than the 3000 bytes of data, so only the missing input can stop the
    // run. The result has to be DECODE_CORRUPT, not DECODE_STALLED, even when just the last footer
    // byte is gone.
    const DecodeRun run = run_stream(Bytes(stream.begin(), stream.begin() + cut), 4096);
    ASSERT_EQ(run.result, DECODE_CORRUPT) << "cut at " << cut;
    ASSERT_EQ(run.input_used, 0u);
    ASSERT_EQ(run.output_used, 0u);
  }
}

TEST(DecodeXzStream, TooLittleOutputRoomStalls) {
  TestHeap heap;
  const Bytes data = arm_code(3000, 2);
  for (const char* options : {"--check=crc32 --arm --lzma2=preset=6", "--check=crc32 --lzma2=preset=0"}) {
    const Bytes stream = xz_compress(data, options);
    // 2999 is one byte short and has to stall, while the exact 3000 below has to succeed, which
    // pins the limit from both sides.
    for (uint32_t room : {1u, 100u, 2999u}) {
      const DecodeRun run = run_stream(stream, room);
      EXPECT_EQ(run.result, DECODE_STALLED) << options << " room " << room;
      EXPECT_EQ(run.output_used, 0u);
    }
    EXPECT_EQ(run_stream(stream, 3000).result, DECODE_STREAM_END) << options;
  }
}

TEST(DecodeXzStream, ASizeBeyondTheDeclaredOneWinsOverTheChainsError) {
  // The chunk produces 5 bytes where 4 are declared, then the data breaks
  // (control byte 0x03): the declared size is what the run reports.
  TestHeap heap;
  StreamSpec spec = one_block();
  // Still 9 bytes, like STORED, so the padding and the unpadded size are unchanged; only the end
  // byte differs.
  spec.blocks[0].data = {0x01, 0x00, 0x04, 'a', 'b', 'c', 'd', 'e', 0x03};
  spec.blocks[0].header_body = {0x80, 4, 0x21, 0x01, 16};
  EXPECT_EQ(run_stream(build_stream(spec), 64).result, DECODE_CORRUPT);
}

struct MessageCase {
  const char* name;
  std::function<Bytes()> make;
  const char* message;
};

TEST(DecodePayload, MapsEveryResultToItsMessage) {
  const MessageCase cases[] = {
      {"not xz", [] { return Bytes(16, 0x00); }, "Input is not in the XZ format (wrong magic bytes)"},
      {"unsupported check", [] { Bytes s = stream_header(0, 4, true); s.resize(64, 0); return s; },
       "Input was encoded with settings that are not supported by this XZ decoder"},
      {"short input", [] { return Bytes{0xFD, '7', 'z'}; }, "XZ-compressed data is corrupt"},
      {"cut stream", [] { Bytes s = build_stream(one_block()); s.pop_back(); return s; }, "XZ-compressed data is corrupt"},
  };
  // Each failure has to call the error callback exactly once and give the heap back: no live
  // blocks, and the cursor at its low end again. The 16 zero bytes are long enough for the magic
  // to be judged; the 3-byte input has the right start but is too short, so it counts as corrupt.
  for (const MessageCase& c : cases) {
    TestHeap heap;
    const PayloadRun run = run_payload(c.make(), 64);
    EXPECT_EQ(run.status, -1) << c.name;
    EXPECT_EQ(run.message, c.message) << c.name;
    EXPECT_EQ(run.messages, 1) << c.name;
    EXPECT_EQ(heap_live_blocks, 0) << c.name;
    EXPECT_EQ(heap_cursor, heap.low()) << c.name;
  }
}

TEST(DecodePayload, ResultsThatNoStreamGivesAreBugs) {
  // A single-call run ends at the footer or in an error, never in these.
  for (uint32_t result : {0u, 2u, 4u, 9u, 0xFFFFFFFFu})
    EXPECT_STREQ(decode_result_message(result), "Bug in the XZ decompressor") << result;
  EXPECT_STREQ(decode_result_message(DECODE_STALLED), "XZ-compressed data is corrupt");
  EXPECT_STREQ(decode_result_message(DECODE_NO_MEMORY), "XZ decompressor ran out of memory");
  // Success has no message, so the pointer itself is compared and not a text.
  EXPECT_EQ(decode_result_message(DECODE_STREAM_END), nullptr);
}

TEST(DecodePayload, DecodesAndReleasesTheHeap) {
  TestHeap heap;
  const Bytes input = with_size_word(build_stream(one_block()), 5);
  // The room is exactly the content's size, so a decoder that needed a spare byte would fail here.
  const PayloadRun run = run_payload(input, 5);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.messages, 0);
  EXPECT_EQ(run.output, CONTENT);
  EXPECT_EQ(heap_live_blocks, 0);
  EXPECT_EQ(heap_cursor, heap.low());
}

TEST(DecodePayload, ANullInputIsAnEmptyOne) {
  TestHeap heap;
  std::string message;
  // A static needs no capture, so the lambda below can stay captureless and still reach the
  // message.
  static std::string* sink;
  // Assigned apart from the declaration, since a static's initializer runs only once and a
  // repeated test has a new message.
  sink = &message;
  uint8_t out[4];
  // The length of 100 has to be ignored when the pointer is null; the result is the one for input
  // that is too short.
  EXPECT_EQ(decode_payload(nullptr, 100, out, [](const char* m) { *sink = m; }), -1);
  EXPECT_EQ(message, "XZ-compressed data is corrupt");
}

TEST(ReadMultibyteInteger, TakesShortestFormsOfUpToNineBytes) {
  struct IntegerCase {
    Bytes bytes;
    DecodeResult result;
    uint64_t value;
  };
  // Each byte carries 7 bits, lowest first: 0x80 0x01 is 0 + (1 << 7) = 0x80. Nine bytes hold 63
  // bits, hence the largest value (1 << 63) - 1, and a tenth is refused. A last byte of 0x00 adds
  // nothing, so 0x80 0x00 is not the shortest form. DECODE_OK means that the input ran out inside
  // the integer.
  const IntegerCase cases[] = {
      {{0x00}, DECODE_STREAM_END, 0},
      {{0x7F}, DECODE_STREAM_END, 0x7F},
      {{0x80, 0x01}, DECODE_STREAM_END, 0x80},
      {{0x80, 0x00}, DECODE_CORRUPT, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, DECODE_STREAM_END, (uint64_t{1} << 63) - 1},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, DECODE_CORRUPT, 0},
      {{0x80, 0x80}, DECODE_OK, 0},
  };
  for (const IntegerCase& c : cases) {
    // The state keeps a partly read integer, so each case needs a fresh one.
    XzStreamState stream{};
    uint32_t position = 0;
    const DecodeResult r =
        read_multibyte_integer(stream, c.bytes.data(), position, static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(r, c.result) << testing::PrintToString(c.bytes);
    // The value counts only for a finished integer; the 0 in the other rows is never compared.
    if (r == DECODE_STREAM_END) {
      EXPECT_EQ(stream.integer_value, c.value);
    }
  }
  // An integer cut between calls goes on where it stopped.
  XzStreamState stream{};
  const uint8_t bytes[] = {0x81, 0x01};
  uint32_t position = 0;
  // The size of 1 hides the second byte. The next call uses the same state and position, reads
  // just 0x01 and completes 1 + (1 << 7) = 0x81.
  EXPECT_EQ(read_multibyte_integer(stream, bytes, position, 1), DECODE_OK);
  EXPECT_EQ(read_multibyte_integer(stream, bytes, position, 2), DECODE_STREAM_END);
  EXPECT_EQ(stream.integer_value, 0x81u);
}

}  // namespace
}  // namespace decoder_test
