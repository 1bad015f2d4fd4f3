// The allocator, the CRC-32 and the decoder's construction on the heap.

#include <gtest/gtest.h>

#include "decoder/crc32.h"
#include "decoder/heap.h"
#include "decoder/xz_stream.h"
#include "tavro/decoder.h"
#include "tests/decoder/decoder_support.h"

namespace decoder_test {
namespace {

// Checks the bump allocator through its global cursor and live count, then the CRC-32, then the
// decoder built on both. Each allocator test puts up its own TestHeap, which resets those globals,
// so the tests do not depend on their order. The small heap here puts its upper limit within reach
// of a single request.
constexpr size_t HEAP = 256;

TEST(BumpAlloc, RefusesNegativeSizesWithoutSideEffects) {
  TestHeap heap(HEAP);
  ASSERT_NE(bump_alloc(8), nullptr);
  const uintptr_t cursor = heap_cursor;
  for (int32_t size : {-1, INT32_MIN, static_cast<int32_t>(0x80000000u + 12)}) {
    EXPECT_EQ(bump_alloc(size), nullptr) << size;
    EXPECT_EQ(heap_cursor, cursor);
    EXPECT_EQ(heap_live_blocks, 1);
  }
}

TEST(BumpAlloc, AlignsEveryBlockAndCountsEmptyOnes) {
  TestHeap heap(HEAP);
  auto* first = static_cast<uint8_t*>(bump_alloc(1));
  auto* second = static_cast<uint8_t*>(bump_alloc(1));
  auto* empty = static_cast<uint8_t*>(bump_alloc(0));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first), heap.low());
  EXPECT_EQ(second, first + 4);
  // One-byte blocks take up 4 bytes each, so the empty block lands at 8; it takes no room but
  // still counts as live and needs its own release.
  EXPECT_EQ(empty, first + 8);
  EXPECT_EQ(heap_live_blocks, 3);
}

TEST(BumpAlloc, NeverHandsOutTheLastByte) {
  {
    TestHeap heap(HEAP);
    // A block must end below heap_high: 256 bytes would reach it exactly and fail, while 255 fit.
    EXPECT_EQ(bump_alloc(HEAP), nullptr);
    EXPECT_EQ(heap_live_blocks, 0);
  }
  {
    TestHeap heap(HEAP);
    EXPECT_NE(bump_alloc(HEAP - 1), nullptr);
    EXPECT_EQ(heap_live_blocks, 1);
  }
}

TEST(BumpAlloc, AFailureSticksUntilEveryBlockIsBack) {
  TestHeap heap(HEAP);
  void* block = bump_alloc(16);
  ASSERT_NE(block, nullptr);
  // 16 + 256 runs past the heap and the cursor is not put back, so even an empty request fails
  // from here on. The failed requests are not counted as live, which is why releasing the one
  // block is enough to rewind.
  EXPECT_EQ(bump_alloc(HEAP), nullptr);
  EXPECT_EQ(bump_alloc(1), nullptr) << "the cursor stays beyond the heap";
  EXPECT_EQ(bump_alloc(0), nullptr);
  bump_release(block);
  EXPECT_EQ(heap_live_blocks, 0);
  EXPECT_EQ(heap_cursor, heap.low());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bump_alloc(1)), heap.low());
}

TEST(BumpAlloc, ReleaseWhileOthersLiveKeepsTheCursor) {
  TestHeap heap(HEAP);
  void* a = bump_alloc(8);
  bump_alloc(8);
  const uintptr_t cursor = heap_cursor;
  bump_release(a);
  EXPECT_EQ(heap_cursor, cursor);
  EXPECT_EQ(heap_live_blocks, 1);
}

TEST(BumpAlloc, ABlockPastTheTopOfMemoryFails) {
  TestHeap heap(HEAP);
  heap_high = 0;  // no bound
  // With no upper bound, only wrapping past the top of the address space can make this fail: 64
  // bytes do not fit when about 8 are left.
  heap_cursor = ~uintptr_t{0} - 8;
  EXPECT_EQ(bump_alloc(64), nullptr);
  EXPECT_EQ(bump_alloc(0), nullptr);
  EXPECT_EQ(heap_live_blocks, 0);
}

TEST(Crc32, MatchesTheStandardCheckValueAndContinues) {
  build_crc32_lookup();
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(update_crc32(digits, 9, 0), 0xCBF43926u);
  EXPECT_EQ(update_crc32(digits, 0, 0x12345678), 0x12345678u);
  // The CRC of the first part is the starting value for the second; splits 0 and 9 put an empty
  // run at either end.
  for (uint32_t split = 0; split <= 9; ++split)
    EXPECT_EQ(update_crc32(digits + split, 9 - split, update_crc32(digits, split, 0)),
              0xCBF43926u);
}

TEST(Crc32, LongRunsAgreeWithTheReference) {
  // Long runs go eight bytes a step from a word boundary, whatever the start.
  build_crc32_lookup();
  const Bytes data = random_bytes(100003, 7);
  for (uint32_t length : {0u, 1u, 7u, 8u, 9u, 15u, 1023u, 1024u, 1025u, 1027u, 4099u, 100003u}) {
    const Bytes part(data.begin(), data.begin() + length);
    EXPECT_EQ(update_crc32(data.data(), length, 0), crc32_of(part)) << length;
    // Heads of 1 to 5 bytes start the second run at every alignment within a word. The check
    // against `length` keeps length - head_size from wrapping.
    for (uint32_t head_size = 1; head_size <= 5 && head_size <= length; ++head_size) {
      const uint32_t head = update_crc32(data.data(), head_size, 0);
      EXPECT_EQ(update_crc32(data.data() + head_size, length - head_size, head), crc32_of(part))
          << length << " after " << head_size;
    }
  }
}

TEST(CreateStreamDecoder, StaysBelowHalfTheHeap) {
  TestHeap heap;
  XzStreamState* stream = create_stream_decoder(DecoderMode::single_call, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(heap_live_blocks, 3);
  EXPECT_LT(heap_cursor - heap_low, 32u * 1024);
  // Laid out upward in creation order.
  EXPECT_LT(reinterpret_cast<uintptr_t>(stream),
            reinterpret_cast<uintptr_t>(stream->filter_state));
  EXPECT_LT(reinterpret_cast<uintptr_t>(stream->filter_state),
            reinterpret_cast<uintptr_t>(stream->lzma2_state));
}

TEST(CreateStreamDecoder, GivesBackWhatItTookWhenTheHeapIsShort) {
  // Each size ends the heap exactly where the first, second or third block would end, so that
  // block is the one refused. The start of the next block is rounded up to 4: a block of 10 bytes
  // would put it at 12.
  const size_t first = sizeof(XzStreamState);
  const size_t second = (first + 3) / 4 * 4 + sizeof(BranchFilterState);
  const size_t third = (second + 3) / 4 * 4 + sizeof(Lzma2State);
  for (size_t size : {first, second, third}) {
    TestHeap heap(size);  // the block that would end at heap_high fails
    EXPECT_EQ(create_stream_decoder(DecoderMode::single_call, 0), nullptr) << size;
    EXPECT_EQ(heap_live_blocks, 0);

    // 64 zero bytes are not an XZ stream, yet the message expected is the one about memory: the
    // failed allocation is reported ahead of any complaint about the input.
    const PayloadRun run = run_payload(Bytes(64, 0), 16);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.message, "XZ decompressor ran out of memory");
    EXPECT_EQ(run.messages, 1);
    EXPECT_EQ(heap_live_blocks, 0);
    EXPECT_EQ(heap_cursor, heap.low()) << "rewound on every path, " << size;
  }
}

}  // namespace
}  // namespace decoder_test
