// The memory-start check over arbitrary boot data. The input stands for the
// memory at the boot-data pointer: it is at least a header long, and when
// its header claims more bytes than the input holds, the rest reads as
// zeros, as RAM past a short tree would.

#include <libfdt.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "startup/memory_start.h"

namespace {
constexpr size_t kMaxTree = 1 << 20;
constexpr size_t kHeaderSize = sizeof(fdt_header);
constexpr uint32_t kProvisional = 0x40000000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t room = size < kHeaderSize ? kHeaderSize : size;
  if (size >= 8 && fdt_totalsize(data) > room) {
    if (fdt_totalsize(data) > kMaxTree) return 0;
    room = fdt_totalsize(data);
  }
  std::vector<uint32_t> words((room + 3) / 4 + 1);
  memcpy(words.data(), data, size);
  const uint32_t answer = memory_start_from_tree(kProvisional, words.data());
  // Either the guess or a 2 MiB-aligned bank base.
  if (answer != kProvisional && (answer & 0x1fffff) != 0) __builtin_trap();
  return 0;
}
