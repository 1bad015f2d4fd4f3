// decode-payload IN OUT: runs the boot path's decoder over a payload (an XZ
// stream, optionally followed by its 4-byte size word) and writes what it
// decodes to OUT. On failure prints the decoder's message and exits 1; so
// it does for anything after the stream but a size word that matches, and
// for a stream whose index declares more than the decoder can write. IN is
// read only up to the largest payload an image holds. OUT appears only
// whole, at a link's target, or is written in place when it is a device or
// a FIFO; OUT that is IN, a read failure or a failed write exits 2 and
// leaves nothing.

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decoder/crc32.h"
#include "decoder/front_end.h"
#include "decoder/xz_stream.h"
#include "tavro/decoder.h"
#include "tavro/image_layout.h"
#include "tools/decode-payload/output_file.h"

namespace {

constexpr size_t HEAP_SIZE = 64 * 1024;
constexpr size_t SIZE_WORD = 4;
// decode_payload writes without a limit, and its counts are 32-bit: reserve
// the whole 4 GiB, of which only the written pages become real memory.
constexpr size_t OUTPUT_RESERVE = size_t{1} << 32;
constexpr uint64_t OUTPUT_MAX = UINT32_MAX;

// The largest payload an image holds: the stream that xz makes of the
// largest kernel the UEFI path has room for when it does not compress at
// all (LZMA2 then stores it in chunks of 64 KiB behind 3-byte headers, and
// an end byte), in one block with a CRC32 check, and the size word.
constexpr uint64_t KERNEL_ROOM = KERNEL_RESERVATION_SIZE - KERNEL_RESERVATION_BELOW;
constexpr uint64_t LZMA2_STORED_CHUNK = 1 << 16;
constexpr uint64_t LZMA2_DATA_MAX =
    KERNEL_ROOM + (KERNEL_ROOM + LZMA2_STORED_CHUNK - 1) / LZMA2_STORED_CHUNK * 3 + 1;
constexpr uint64_t XZ_VARINT_MAX = 9;
constexpr uint64_t XZ_BLOCK_TAIL_MAX = 3 + 4;  // padding and CRC32
// Indicator, record count, the block's two sizes, padding and CRC32.
constexpr uint64_t XZ_INDEX_MAX = 1 + 1 + 2 * XZ_VARINT_MAX + 3 + 4;
constexpr uint64_t PAYLOAD_MAX = 2 * XZ_HEADER_SIZE + XZ_BLOCK_HEADER_MAX + LZMA2_DATA_MAX +
                                 XZ_BLOCK_TAIL_MAX + XZ_INDEX_MAX + SIZE_WORD;

void print_message(const char* message) { fprintf(stderr, "decode-payload: %s\n", message); }

const char* error_text(int error, bool reading) {
  switch (error) {
    case ENOENT:
      return reading ? "no such file" : strerror(error);
    case ELOOP:
      return "symbolic link loop";
    default:
      return strerror(error);
  }
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads IN, but no more than one byte past `limit`. False with errno set.
bool read_file(const char* path, std::vector<uint8_t>& bytes, uint64_t limit) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > limit) break;
  }
  close(fd);
  return true;
}

// The decoded size that the index of a stream ending at `end` declares:
// false when no footer and index with sound CRC32s end there.
bool declared_size(const uint8_t* in, size_t end, uint64_t& size) {
  if (end < 2 * XZ_HEADER_SIZE) return false;
  const uint8_t* footer = in + end - XZ_HEADER_SIZE;
  if (footer[10] != 'Y' || footer[11] != 'Z' || update_crc32(footer + 4, 6, 0) != le32(footer))
    return false;
  const uint64_t index_size = (uint64_t{le32(footer + 4)} + 1) * 4;
  if (index_size > end - 2 * XZ_HEADER_SIZE) return false;
  const uint8_t* index = footer - index_size;
  const size_t crc_at = index_size - 4;
  if (index[0] != 0 || update_crc32(index, crc_at, 0) != le32(index + crc_at)) return false;
  // The index's integers, read as the decoder reads them.
  XzStreamState reader{};
  uint32_t at = 1;
  const uint32_t end_of_records = static_cast<uint32_t>(crc_at);
  auto next = [&](uint64_t& value) {
    if (read_multibyte_integer(reader, index, at, end_of_records) != DECODE_STREAM_END) {
      return false;
    }
    value = reader.integer_value;
    return true;
  };
  uint64_t count;
  if (!next(count)) return false;
  size = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpadded, uncompressed;
    if (!next(unpadded) || !next(uncompressed)) return false;
    size = uncompressed > UINT64_MAX - size ? UINT64_MAX : size + uncompressed;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: decode-payload IN OUT\n");
    return 2;
  }
  end_cleanly_on_signals("decode-payload");
  const char* in_path = argv[1];
  const char* out_path = argv[2];
  struct stat in_info, out_info;
  if (stat(in_path, &in_info) == 0 && stat(out_path, &out_info) == 0 &&
      in_info.st_dev == out_info.st_dev && in_info.st_ino == out_info.st_ino) {
    fprintf(stderr, "decode-payload: %s is the same file as %s\n", out_path, in_path);
    return 2;
  }
  // Made before the work, so that the work can be stopped at any moment
  // without leaving a part of it.
  OutputFile output;
  if (!output.open(out_path)) {
    fprintf(stderr, "decode-payload: cannot write %s: %s\n", out_path, error_text(errno, false));
    return 2;
  }

  std::vector<uint8_t> in;
  if (!read_file(in_path, in, PAYLOAD_MAX)) {
    fprintf(stderr, "decode-payload: cannot read %s: %s\n", in_path, error_text(errno, true));
    return 2;
  }
  if (in.size() > PAYLOAD_MAX) {
    fprintf(stderr, "decode-payload: %s: larger than the largest payload of an image (%llu bytes)\n",
            in_path, static_cast<unsigned long long>(PAYLOAD_MAX));
    return 2;
  }
  // A stream that decodes past the decoder's 32-bit counts would only
  // stall; its index says so before any decoding.
  build_crc32_lookup();
  for (size_t tail : {size_t{0}, SIZE_WORD}) {
    uint64_t declared;
    if (in.size() >= tail && declared_size(in.data(), in.size() - tail, declared) &&
        declared > OUTPUT_MAX) {
      fprintf(stderr,
              "decode-payload: %s: too large: its index declares %llu decoded bytes, more than "
              "the decoder's %llu\n",
              in_path, static_cast<unsigned long long>(declared),
              static_cast<unsigned long long>(OUTPUT_MAX));
      return 1;
    }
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

  if (!output.commit(static_cast<const uint8_t*>(out), size)) {
    fprintf(stderr, "decode-payload: cannot write %s: %s\n", out_path, error_text(errno, false));
    return 2;
  }
  return 0;
}
