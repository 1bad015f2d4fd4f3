// decode-payload IN OUT: runs the boot path's decoder over a payload (an XZ
// stream, optionally followed by its 4-byte size word) and writes what it
// decodes to OUT. On failure prints the decoder's message and exits 1.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <vector>

#include "tavro/decoder.h"

namespace {

constexpr size_t HEAP_SIZE = 64 * 1024;
constexpr size_t FOOTER_SIZE = 12;
// decode_payload writes without a limit, and its counts are 32-bit: reserve
// the whole 4 GiB, of which only the written pages become real memory.
constexpr size_t OUTPUT_RESERVE = size_t{1} << 32;

void print_message(const char* message) { fprintf(stderr, "decode-payload: %s\n", message); }

bool read_file(const char* path, std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool read_integer(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
  value = 0;
  for (uint32_t shift = 0; p < end && shift < 63; shift += 7) {
    const uint8_t b = *p++;
    value |= uint64_t{b & 0x7Fu} << shift;
    if (b < 0x80) return true;
  }
  return false;
}

// The decoded size as the stream's index gives it, from a stream that the
// decoder has accepted and that ends at `stream_end`.
bool indexed_size(const std::vector<uint8_t>& in, size_t stream_end, uint64_t& size) {
  if (stream_end < FOOTER_SIZE) return false;
  const uint8_t* footer = in.data() + stream_end - FOOTER_SIZE;
  if (footer[10] != 'Y' || footer[11] != 'Z') return false;
  const uint64_t index_size = (uint64_t{le32(footer + 4)} + 1) * 4;
  if (index_size > stream_end - FOOTER_SIZE) return false;
  const uint8_t* p = footer - index_size + 1;  // past the indicator
  const uint8_t* end = footer - 4;             // before the index CRC32
  uint64_t records;
  if (!read_integer(p, end, records)) return false;
  size = 0;
  for (uint64_t i = 0; i < records; ++i) {
    uint64_t unpadded, uncompressed;
    if (!read_integer(p, end, unpadded) || !read_integer(p, end, uncompressed)) return false;
    size += uncompressed;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: decode-payload IN OUT\n");
    return 2;
  }
  std::vector<uint8_t> in;
  if (!read_file(argv[1], in)) {
    fprintf(stderr, "decode-payload: cannot read %s\n", argv[1]);
    return 2;
  }
  if (in.size() > UINT32_MAX) {
    fprintf(stderr, "decode-payload: %s is larger than 4 GiB\n", argv[1]);
    return 2;
  }

  void* out = mmap(nullptr, OUTPUT_RESERVE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (out == MAP_FAILED) {
    perror("decode-payload: mmap");
    return 2;
  }
  static uint8_t heap[HEAP_SIZE];
  heap_low = reinterpret_cast<uintptr_t>(heap);
  heap_high = heap_low + sizeof(heap);

  if (decode_payload(in.data(), static_cast<uint32_t>(in.size()), static_cast<uint8_t*>(out),
                     print_message) != 0)
    return 1;

  // The stream ends at the end of the file or just before a size word.
  uint64_t size;
  const bool with_size_word = !indexed_size(in, in.size(), size);
  if (with_size_word && !indexed_size(in, in.size() - 4, size)) {
    fprintf(stderr, "decode-payload: the stream is followed by more than a size word\n");
    return 1;
  }
  if (with_size_word && le32(in.data() + in.size() - 4) != size) {
    fprintf(stderr, "decode-payload: the size word says %u bytes, the stream holds %llu\n",
            le32(in.data() + in.size() - 4), static_cast<unsigned long long>(size));
    return 1;
  }

  FILE* f = fopen(argv[2], "wb");
  if (f == nullptr || fwrite(out, 1, size, f) != size || fclose(f) != 0) {
    fprintf(stderr, "decode-payload: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
