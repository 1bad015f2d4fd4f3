// Any source tree through the new-tree build and the exit, as the
// firmware's configuration table offers it or as a "dtb=" block holds it.
// A success must give a sound tree below 4 GiB with /chosen as asked and
// no reservations; a sound source (one that the format allows and libfdt
// reads, of any version and block order) must be taken from the firmware,
// and come through unchanged outside the properties written, or fail as
// libfdt's copy of it fails; a refused source must not be replaced by
// another tree; a failure must leave nothing held.
//
// Input: a flags byte, the command line up to a line feed, the initial
// RAM disk's address and size (when the flags ask for one), then the tree.

#include <libfdt.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fuzz/uefi/fuzz_check.h"
#include "fuzz/uefi/fuzz_input.h"
#include "fuzz/uefi/tree_format.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/entry.h"
#include "uefi/exit/new_tree.h"
#include "uefi/tables/configuration_table.h"
#include "uefi/testing/asan.h"
#include "uefi/testing/fake_firmware.h"

namespace {

constexpr uint8_t FROM_BLOCK = 1;  // else from the configuration table
constexpr uint8_t WITH_INITRD = 2;
constexpr uint8_t NOVAMAP = 4;
// A firmware tree larger than this is not placed (its copy fails anyway).
constexpr uint32_t SOURCE_MAX = 4 * NEW_TREE_SIZE;
constexpr size_t HEADER_SIZE = 40;
constexpr size_t PAGE = EFI_PAGE_SIZE;

const char* const WRITTEN[] = {"bootargs",
                               "tavro,initrd-start",
                               "tavro,initrd-end",
                               "tavro,uefi-system-table",
                               "tavro,uefi-mmap-start",
                               "tavro,uefi-mmap-size",
                               "tavro,uefi-mmap-desc-size",
                               "tavro,uefi-mmap-desc-ver"};

uint32_t header_word(const uint8_t* bytes, size_t size, size_t offset) {
  if (size < offset + 4) return 0;
  return static_cast<uint32_t>(bytes[offset]) << 24 | bytes[offset + 1] << 16 |
         bytes[offset + 2] << 8 | bytes[offset + 3];
}

// Host memory below 4 GiB holding the bytes, then zeros up to size, with
// a poisoned guard after it.
uint8_t* place(fake::FakeFirmware& fw, const uint8_t* bytes, size_t count, size_t size) {
  constexpr size_t GUARD = 64;
  uint8_t* p = static_cast<uint8_t*>(fw.firmware_memory(size + GUARD));
  memset(p, 0, size);
  if (count != 0) memcpy(p, bytes, count);
  ASAN_POISON_MEMORY_REGION(p + size, GUARD);
  return p;
}

std::string property(const void* tree, int node, const char* name) {
  int length = 0;
  const void* value = fdt_getprop(tree, node, name, &length);
  if (value == nullptr) return "<absent>";
  if (length < 0) return "<negative length>";
  return std::string(static_cast<const char*>(value), length);
}

std::string be64(uint64_t v) {
  const fdt64_t b = cpu_to_fdt64(v);
  return std::string(reinterpret_cast<const char*>(&b), 8);
}

using Properties = std::vector<std::pair<std::string, std::string>>;

// A node's properties in order; in /chosen without those the build writes.
Properties properties(const void* tree, int node, bool chosen) {
  Properties out;
  int p;
  fdt_for_each_property_offset(p, tree, node) {
    const char* name = nullptr;
    int length = 0;
    const void* value = fdt_getprop_by_offset(tree, p, &name, &length);
    if (value == nullptr || name == nullptr || length < 0) continue;
    if (chosen && std::find_if(std::begin(WRITTEN), std::end(WRITTEN), [&](const char* w) {
                    return strcmp(w, name) == 0;
                  }) != std::end(WRITTEN)) {
      continue;
    }
    out.emplace_back(name, std::string(static_cast<const char*>(value), length));
  }
  return out;
}

// A tree that the format allows and libfdt reads fully, all of it inside
// the bytes given. The format's rules come first: libfdt's full check
// walks the tags without a guard of its own.
bool readable(const void* tree, size_t available) {
  tree_format::Tree format(static_cast<const uint8_t*>(tree), available);
  return format.sound() && fdt_check_full(tree, fdt_totalsize(tree)) == 0;
}

// What libfdt's own copy makes of a readable source: a tree below version
// 16 it refuses.
bool libfdt_copies(const void* source) {
  static std::vector<uint8_t> scratch(NEW_TREE_SIZE);
  return fdt_open_into(source, scratch.data(), static_cast<int>(scratch.size())) == 0;
}

using Nodes = std::multimap<std::string, Properties>;

// Every node's path and properties; the node that "/chosen" finds is
// the one the build writes to.
Nodes nodes(const void* tree) {
  Nodes out;
  const int chosen = fdt_path_offset(tree, "/chosen");
  char path[1024];
  for (int node = 0; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
    if (fdt_get_path(tree, node, path, sizeof path) != 0) continue;
    out.emplace(path, properties(tree, node, node == chosen));
  }
  return out;
}

void check_sound_copy(const void* source, const void* tree) {
  CHECK(fdt_check_full(tree, fdt_totalsize(tree)) == 0);
  Nodes before = nodes(source);
  if (fdt_path_offset(source, "/chosen") < 0) before.emplace("/chosen", Properties{});
  CHECK(before == nodes(tree));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.u8();
  std::string command_line;
  while (!in.empty()) {
    const char c = static_cast<char>(in.u8());
    if (c == '\n') break;
    command_line.push_back(c == '\0' ? ' ' : c);
  }
  uint64_t initrd_address = 0, initrd_size = 0;
  if (flags & WITH_INITRD) {
    initrd_address = in.u32();
    initrd_size = in.u32();
  }
  const uint8_t* tree_bytes = in.rest();
  const size_t tree_size = in.rest_size();
  const uint32_t totalsize = header_word(tree_bytes, tree_size, 4);
  const bool magic = header_word(tree_bytes, tree_size, 0) == FDT_MAGIC;

  boot_options = BootOptions{};
  boot_options.novamap = (flags & NOVAMAP) != 0;
  flat_runtime_mapping = 0;
  fake::FakeFirmware fw;
  fw.add_backed_region(NEW_TREE_SIZE / PAGE + 16);
  fw.add_region(EfiRuntimeServicesData, 0x7f000000, 16, EFI_MEMORY_RUNTIME);

  const void* source = nullptr;
  uint32_t source_size = 0;
  size_t source_room = 0;
  if (flags & FROM_BLOCK) {
    // A "dtb=" block: whole pages, the file at their start.
    if (tree_size != 0) {
      const size_t pages = (tree_size + PAGE - 1) / PAGE * PAGE;
      source = place(fw, tree_bytes, tree_size, pages);
      source_size = static_cast<uint32_t>(tree_size);
      source_room = pages;
    }
  } else {
    // The firmware's tree: all of its totalsize lies in memory.
    if (magic && totalsize > SOURCE_MAX) return 0;
    const size_t room = std::max<size_t>({tree_size, HEADER_SIZE, magic ? totalsize : 0});
    void* table = place(fw, tree_bytes, tree_size, room);
    fw.add_configuration_table(EFI_DTB_TABLE_GUID, table);
    uint32_t reported = 0xdeadbeef;
    source = tree_from_configuration_table(&reported);
    if (source != nullptr) {
      CHECK(source == table && fdt_check_header(source) == 0 && reported == fdt_totalsize(source));
      source_size = reported;
      source_room = room;
    } else {
      // A tree that the format allows and libfdt reads is never refused.
      if (readable(table, room)) fprintf(stderr, "%s", fw.console_utf8().c_str());
      CHECK(!readable(table, room) && reported == 0xdeadbeef);
    }
  }
  const bool header_valid = source != nullptr && fdt_check_header(source) == 0;
  const bool sound = header_valid && fdt_totalsize(source) <= NEW_TREE_SIZE / 2 &&
                     (source_size == 0 || source_size >= fdt_totalsize(source)) &&
                     readable(source, source_room);
  const bool copied = sound && libfdt_copies(source);

  uint32_t tree_address = 0;
  const EfiStatus status = build_tree_and_exit_boot_services(
      fw.image_handle(), &tree_address, initrd_address, initrd_size, command_line.c_str(), source,
      source_size);
  const std::string console = fw.console_utf8();
  if (status != EFI_SUCCESS) {
    if (copied || source == nullptr) fprintf(stderr, "%s", console.c_str());
    CHECK(!copied && source != nullptr);
    // A sound source that libfdt's copy refuses takes the copy's failure,
    // not a bad header's.
    CHECK(!sound || (console.find("Unable to construct new device tree") != std::string::npos &&
                     console.find("not valid") == std::string::npos));
    CHECK(fw.holdings().empty() && !fw.exited());
    return 0;
  }
  CHECK(!sound || copied);
  // A damaged or cut source is refused, never replaced.
  CHECK(source == nullptr || header_valid);
  CHECK(source_size == 0 || source_size >= fdt_totalsize(source));
  CHECK(fw.exited() && fw.calls_after_exit() == 0);
  CHECK(fw.allocated_pages().size() == NEW_TREE_SIZE / PAGE);
  const void* tree = reinterpret_cast<const void*>(uintptr_t{tree_address});
  CHECK(*fw.allocated_pages().begin() == tree_address);
  CHECK(fdt_check_header(tree) == 0 && fdt_totalsize(tree) <= NEW_TREE_SIZE);
  CHECK(fdt_num_mem_rsv(tree) == 0);
  const int chosen = fdt_path_offset(tree, "/chosen");
  CHECK(chosen >= 0);
  if (!command_line.empty()) {
    CHECK(property(tree, chosen, "bootargs") == command_line + '\0');
  }
  if (initrd_size != 0) {
    CHECK(property(tree, chosen, "tavro,initrd-start") == be64(initrd_address));
    CHECK(property(tree, chosen, "tavro,initrd-end") == be64(initrd_address + initrd_size));
  }
  CHECK(property(tree, chosen, "tavro,uefi-system-table") ==
        be64(reinterpret_cast<uintptr_t>(fw.table())));
  const fdt32_t stride = cpu_to_fdt32(fw.descriptor_size());
  CHECK(property(tree, chosen, "tavro,uefi-mmap-desc-size") ==
        std::string(reinterpret_cast<const char*>(&stride), 4));
  if (copied) check_sound_copy(source, tree);
  boot_options = BootOptions{};
  return 0;
}
