// Decoder benchmark: one payload decoded by decode_payload and by liblzma's
// single-call lzma_stream_buffer_decode, several times each in the same run.
// Measures and prints; asserts nothing about time.
//
//   decoder-bench PAYLOAD [ORIGINAL] [ROUNDS]   throughputs and their ratio
//   decoder-bench --once ours|liblzma PAYLOAD   one decode, for callgrind

#include <lzma.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "tavro/decoder.h"

namespace {

constexpr size_t HEAP_SIZE = 64 * 1024;
// Backs decode_payload's three allocations. The array needs no alignment of its own, because
// bump_alloc rounds each block's start up to a multiple of 4.
uint8_t heap[HEAP_SIZE];

std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    perror(path);
    exit(2);
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

void report(const char* message) { fprintf(stderr, "decode_payload: %s\n", message); }

// Both decoders write into the same preallocated, pre-touched buffer.
bool decode_ours(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  // Only the bounds are set here. bump_alloc starts at heap_low while the cursor is still 0, and
  // releasing the last block rewinds the cursor there, so each round reuses the same memory.
  heap_low = reinterpret_cast<uintptr_t>(heap);
  heap_high = heap_low + sizeof(heap);
  // decode_payload is given no output size, so out must already have room for the whole decoded
  // payload.
  return decode_payload(in.data(), static_cast<uint32_t>(in.size()), out.data(), report) == 0;
}

bool decode_liblzma(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t& produced) {
  // The largest value switches liblzma's memory limit off.
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0;
  produced = 0;
  const lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos,
                                               in.size(), out.data(), &produced, out.size());
  if (r != LZMA_OK) fprintf(stderr, "lzma_stream_buffer_decode: error %d\n", r);
  return r == LZMA_OK;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the general argument check, since four arguments also fit the PAYLOAD ORIGINAL
  // ROUNDS form and --once would be opened as a file.
  if (argc == 4 && strcmp(argv[1], "--once") == 0) {
    const std::vector<uint8_t> in = read_file(argv[3]);
    // The stream's own index would tell the size; the bench corpus is small
    // enough that a generous buffer does.
    std::vector<uint8_t> out(64u << 20);
    size_t produced;
    const bool ok = strcmp(argv[2], "ours") == 0 ? decode_ours(in, out)
                                                 : decode_liblzma(in, out, produced);
    return ok ? 0 : 1;
  }
  if (argc < 2 || argc > 4) {
    fprintf(stderr, "usage: decoder-bench PAYLOAD [ORIGINAL] [ROUNDS]\n"
                    "       decoder-bench --once ours|liblzma PAYLOAD\n");
    return 2;
  }
  const std::vector<uint8_t> in = read_file(argv[1]);
  const int rounds = argc == 4 ? atoi(argv[3]) : 5;

  std::vector<uint8_t> reference(64u << 20);
  size_t size;
  if (!decode_liblzma(in, reference, size)) return 1;
  // Trimmed to the decoded length, so the vector comparison with ORIGINAL covers the length as
  // well as the bytes.
  reference.resize(size);
  if (argc >= 3 && read_file(argv[2]) != reference) {
    fprintf(stderr, "liblzma's output differs from %s\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> out(size + 4096);
  memset(out.data(), 0, out.size());
  // Both outputs are compared before timing starts, which is why the loop below ignores the
  // decoders' results. decode_ours reports no length, so the comparison covers the first size
  // bytes.
  if (!decode_ours(in, out) || memcmp(out.data(), reference.data(), size) != 0) {
    fprintf(stderr, "decode_payload's output differs from liblzma's\n");
    return 1;
  }

  // Larger than a real round's time, so the first round replaces both values.
  double best_ours = 1e30, best_liblzma = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    decode_ours(in, out);
    const double ours = seconds_since(start);
    start = std::chrono::steady_clock::now();
    size_t produced;
    decode_liblzma(in, out, produced);
    const double theirs = seconds_since(start);
    // The fastest round counts, because interruptions by other work only lengthen a round.
    if (ours < best_ours) best_ours = ours;
    if (theirs < best_liblzma) best_liblzma = theirs;
  }
  const double mib = static_cast<double>(size) / (1024 * 1024);
  printf("payload: %zu bytes in, %zu bytes out, %d rounds each (best round)\n", in.size(), size,
         rounds);
  printf("decode_payload:            %8.1f MiB/s\n", mib / best_ours);
  printf("lzma_stream_buffer_decode: %8.1f MiB/s\n", mib / best_liblzma);
  // Both throughputs share the same size, so it cancels and the times appear inverted: 0.2 s for
  // ours against 0.1 s for liblzma gives 0.5, half the throughput.
  printf("ratio (ours / liblzma):    %8.3f\n", best_liblzma / best_ours);
  return 0;
}
