// Small device trees that pass libfdt's header check and still cannot be
// walked or copied soundly, each laid out block by block in word storage
// that ends with the tree, so that a read past it is a sanitizer error.
#pragma once

#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

namespace malformed_trees {

struct Tree {
  std::vector<uint32_t> words;
  void* data() { return words.data(); }
  const void* data() const { return words.data(); }
  uint32_t size() const { return fdt_totalsize(words.data()); }
};

// A tree's three blocks and where they go; the header is built from them.
struct Blocks {
  uint32_t version = 17;
  uint32_t reservations_at = 0, structure_at = 0, strings_at = 0;
  std::vector<uint8_t> reservations, structure, strings;
  uint32_t tail = 0;  // zero bytes inside the tree after the last block
};

inline void put_word(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  const fdt32_t big_endian = cpu_to_fdt32(value);
  memcpy(bytes.data() + at, &big_endian, sizeof big_endian);
}

inline std::vector<uint8_t> reservation(uint64_t address, uint64_t size) {
  const fdt64_t entry[] = {cpu_to_fdt64(address), cpu_to_fdt64(size)};
  const uint8_t* p = reinterpret_cast<const uint8_t*>(entry);
  return std::vector<uint8_t>(p, p + sizeof entry);
}

inline Tree assemble(const Blocks& b) {
  const uint32_t end = std::max({b.reservations_at + uint32_t(b.reservations.size()),
                                 b.structure_at + uint32_t(b.structure.size()),
                                 b.strings_at + uint32_t(b.strings.size())}) +
                       b.tail;
  std::vector<uint8_t> bytes(end);
  auto place = [&bytes](uint32_t at, const std::vector<uint8_t>& block) {
    std::copy(block.begin(), block.end(), bytes.begin() + at);
  };
  const uint32_t header[] = {FDT_MAGIC,    end,       b.structure_at,
                             b.strings_at, b.reservations_at,
                             b.version,    16,        0,
                             uint32_t(b.strings.size()),
                             uint32_t(b.structure.size())};
  for (size_t i = 0; i < sizeof header / 4; ++i) put_word(bytes, 4 * i, header[i]);
  place(b.reservations_at, b.reservations);
  place(b.structure_at, b.structure);
  place(b.strings_at, b.strings);
  Tree tree;
  tree.words.resize((end + 3) / 4);
  memcpy(tree.words.data(), bytes.data(), end);
  return tree;
}

// The board: a "tavro,test-board" root of one address and one size cell,
// one bank [0x80000000, +256 MiB), and a chosen node whose "tavro,ab" has
// the last name of the strings block. Laid out as dtc does: the empty
// reservation map at 40, then the structure, then the strings.
inline Blocks board() {
  std::vector<uint8_t> storage(4096);
  void* t = storage.data();
  fdt_create_empty_tree(t, static_cast<int>(storage.size()));
  fdt_setprop_string(t, 0, "compatible", "tavro,test-board");
  fdt_setprop_u32(t, 0, "#address-cells", 1);
  fdt_setprop_u32(t, 0, "#size-cells", 1);
  const int memory = fdt_add_subnode(t, 0, "memory@80000000");
  fdt_setprop_string(t, memory, "device_type", "memory");
  const fdt32_t reg[] = {cpu_to_fdt32(0x80000000), cpu_to_fdt32(0x10000000)};
  fdt_setprop(t, memory, "reg", reg, sizeof reg);
  const int chosen = fdt_add_subnode(t, 0, "chosen");
  fdt_setprop_u32(t, chosen, "tavro,ab", 1);  // a new name goes at the block's end
  const uint8_t* base = storage.data();
  Blocks b;
  b.reservations = reservation(0, 0);
  b.structure.assign(base + fdt_off_dt_struct(t),
                     base + fdt_off_dt_struct(t) + fdt_size_dt_struct(t));
  b.strings.assign(base + fdt_off_dt_strings(t),
                   base + fdt_off_dt_strings(t) + fdt_size_dt_strings(t));
  b.reservations_at = sizeof(fdt_header);
  b.structure_at = b.reservations_at + 16;
  b.strings_at = b.structure_at + uint32_t(b.structure.size());
  return b;
}

// In the board's structure block: the root's first property ("compatible")
// starts after the root's tag and empty name; then its length, then its
// name offset.
constexpr size_t kFirstPropertyLength = 12;
constexpr size_t kFirstPropertyName = 16;

struct Malformed {
  const char* name;
  Tree (*make)();
  // What the raw path's walk concerns: the structure block's alignment and
  // its tags, not the names or the reservation map.
  bool walks_end;
  // Whether the raw path still finds the board's bank in it.
  bool raw_finds_bank;
};

inline void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

// 72 bytes: header, an empty root, and one reservation entry filling the
// block to its end with no zero entry after it.
inline Tree reservation_map_without_end_72() {
  Blocks b;
  b.reservations_at = 56;
  b.reservations = reservation(0x1000, 0x1000);
  b.structure_at = 40;
  b.structure = std::vector<uint8_t>(16);
  put_word(b.structure, 0, FDT_BEGIN_NODE);
  put_word(b.structure, 8, FDT_END_NODE);
  put_word(b.structure, 12, FDT_END);
  b.strings_at = 56;
  return assemble(b);
}

inline const Malformed kMalformed[] = {
    {"ReservationMapWithoutEnd72Bytes", reservation_map_without_end_72, true, false},
    {"ReservationMapWithoutEndAfterTheStrings",
     [] {
       Blocks b = board();
       b.structure_at = sizeof(fdt_header);
       b.strings_at = b.structure_at + uint32_t(b.structure.size());
       b.reservations_at = (b.strings_at + uint32_t(b.strings.size()) + 7) & ~7u;
       b.reservations = reservation(0x1000, 0x1000);
       return assemble(b);
     },
     true, true},
    {"ReservationMapOnlyWordAligned",
     [] {
       Blocks b = board();
       b.reservations_at = 44;
       b.structure_at = 60;
       b.strings_at = b.structure_at + uint32_t(b.structure.size());
       return assemble(b);
     },
     true, true},
    {"StructureAt57",
     [] {
       Blocks b = board();
       b.structure_at = 57;
       b.strings_at = (b.structure_at + uint32_t(b.structure.size()) + 3) & ~3u;
       return assemble(b);
     },
     false, false},
    {"NameOffsetPastTheStrings",
     [] {
       Blocks b = board();
       put_word(b.structure, kFirstPropertyName, uint32_t(b.strings.size()));
       return assemble(b);
     },
     true, true},
    {"LastNameWithoutNul",
     [] {
       Blocks b = board();
       b.strings.pop_back();  // "tavro,ab" runs to the block's end
       b.tail = 4;
       return assemble(b);
     },
     true, true},
    {"LastNameWithoutNulVersion16",  // libfdt bounds its names by the tree only
     [] {
       Blocks b = board();
       b.version = 16;
       b.strings.pop_back();
       b.tail = 4;
       return assemble(b);
     },
     true, true},
    {"LoopingTags",
     [] {
       Blocks b = board();
       put_word(b.structure, kFirstPropertyLength, uint32_t(-12));
       return assemble(b);
     },
     false, false},
    {"NameOffsetPastTheTree",  // a length of -4 steps to it, as to a tag
     [] {
       Blocks b = board();
       // The bank's node, the last, ends with a property whose tag and
       // length end the block, and the tree.
       b.structure.resize(b.structure.size() - 3 * sizeof(fdt32_t));
       b.structure.resize(b.structure.size() + 2 * sizeof(fdt32_t));
       put_word(b.structure, b.structure.size() - 8, FDT_PROP);
       put_word(b.structure, b.structure.size() - 4, uint32_t(-4));
       b.strings_at = b.structure_at;
       b.structure_at = b.strings_at + uint32_t(b.strings.size() + 3) / 4 * 4;
       return assemble(b);
     },
     false, false},
};

}  // namespace malformed_trees
