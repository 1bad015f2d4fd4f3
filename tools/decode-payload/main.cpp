// decode-payload IN OUT: runs the boot path's decoder over a payload (an XZ
// stream, optionally followed by its 4-byte size word) and writes what it
// decodes to OUT. On failure prints the decoder's message and exits 1; so
// it does for anything after the stream but a size word that matches. OUT
// appears only whole: a failed write exits 2 and leaves nothing.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decoder/front_end.h"
#include "tavro/decoder.h"

namespace {

constexpr size_t HEAP_SIZE = 64 * 1024;
constexpr size_t SIZE_WORD = 4;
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

// Writes to a temporary file beside `path` and renames it over `path` only
// when every byte is written, so that a full disk or any other failure
// leaves neither a partial output nor the temporary file.
bool write_file(const char* path, const uint8_t* bytes, size_t size) {
  std::string temporary = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), path) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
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

  // The decoder stops after the first stream footer: what it took and what
  // it wrote are the stream and the output. Behind the stream there may be
  // the payload's size word and nothing else.
  uint32_t stream_size;
  uint32_t size;
  if (decode_payload_counted(in.data(), static_cast<uint32_t>(in.size()),
                             static_cast<uint8_t*>(out), print_message, stream_size, size) != 0)
    return 1;
  const size_t after = in.size() - stream_size;
  if (after != 0 && after != SIZE_WORD) {
    fprintf(stderr,
            "decode-payload: %zu bytes follow the XZ stream; only its 4-byte size word may\n",
            after);
    return 1;
  }
  if (after == SIZE_WORD && le32(in.data() + stream_size) != size) {
    fprintf(stderr, "decode-payload: the size word says %u bytes, the stream decodes to %u\n",
            le32(in.data() + stream_size), size);
    return 1;
  }

  if (!write_file(argv[2], static_cast<const uint8_t*>(out), size)) {
    fprintf(stderr, "decode-payload: cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
