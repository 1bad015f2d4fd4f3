// Sound device trees in every form the format allows and libfdt reads:
// versions 2, 3, 16 and 17 as dtc writes them, with reservation entries
// or none, and their blocks laid out again in other orders and with gaps.
// Each holds the board of malformed_trees.h: one bank [0x80000000,
// +256 MiB) under a "tavro,test-board" root.
#pragma once

#include <libfdt.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/startup/malformed_trees.h"

namespace sound_trees {

using malformed_trees::Blocks;
using malformed_trees::Tree;

// The bytes dtc makes of a source, with the further dtc arguments given.
inline std::vector<uint8_t> compile(const std::string& source, const std::string& arguments) {
  char dir_template[] = "/tmp/sound-trees-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return {};
  const std::string dts = std::string(dir) + "/t.dts";
  const std::string dtb = std::string(dir) + "/t.dtb";
  std::ofstream(dts) << "/dts-v1/;\n" << source;
  const std::string command =
      std::string(DTC_PATH) + " -q -I dts -O dtb " + arguments + " -o " + dtb + " " + dts;
  const bool compiled = system(command.c_str()) == 0;
  std::ifstream in(dtb, std::ios::binary);
  std::vector<uint8_t> raw{std::istreambuf_iterator<char>(in), {}};
  unlink(dts.c_str());
  unlink(dtb.c_str());
  rmdir(dir);
  if (!compiled) raw.clear();
  return raw;
}

inline Tree tree_of(const std::vector<uint8_t>& bytes) {
  Tree tree;
  tree.words.resize((bytes.size() + 3) / 4);
  memcpy(tree.words.data(), bytes.data(), bytes.size());
  return tree;
}

// The blocks of a tree dtc wrote: the structure block runs to its end tag
// below version 17, the strings block (dtc's last) to the tree's end below
// version 3.
inline Blocks blocks_of(const Tree& tree) {
  const void* t = tree.data();
  const uint8_t* base = static_cast<const uint8_t*>(t);
  Blocks b;
  b.version = fdt_version(t);
  b.last_comp_version = fdt_last_comp_version(t);
  b.reservations_at = fdt_off_mem_rsvmap(t);
  b.structure_at = fdt_off_dt_struct(t);
  b.strings_at = fdt_off_dt_strings(t);
  const uint32_t map_size = (fdt_num_mem_rsv(t) + 1) * sizeof(fdt_reserve_entry);
  uint32_t structure_size = 0;
  if (b.version >= 17) {
    structure_size = fdt_size_dt_struct(t);
  } else {
    int next = 0;
    while (fdt_next_tag(t, structure_size, &next) != FDT_END) structure_size = next;
    structure_size = next;
  }
  const uint32_t strings_size =
      b.version >= 3 ? fdt_size_dt_strings(t) : fdt_totalsize(t) - b.strings_at;
  b.reservations.assign(base + b.reservations_at, base + b.reservations_at + map_size);
  b.structure.assign(base + b.structure_at, base + b.structure_at + structure_size);
  b.strings.assign(base + b.strings_at, base + b.strings_at + strings_size);
  return b;
}

inline const char kBoard[] =
    "/ {\n"
    "  compatible = \"tavro,test-board\";\n"
    "  #address-cells = <1>;\n"
    "  #size-cells = <1>;\n"
    "  memory@80000000 { device_type = \"memory\"; reg = <0x80000000 0x10000000>; };\n"
    "  chosen { tavro,ab = <1>; };\n"
    "};\n";
inline const char kReservations[] =
    "/memreserve/ 0x48000000 0x1000;\n/memreserve/ 0x1 0x80000000;\n";

// The blocks again from offset 40 on, in the order given ('m' the map,
// 't' the structure, 's' the strings), each at its alignment after a gap
// of gap bytes.
inline Tree laid_out(Blocks b, const char* order, uint32_t gap) {
  uint32_t at = sizeof(fdt_header);
  for (const char* block = order; *block != '\0'; ++block) {
    if (*block == 'm') {
      b.reservations_at = (at + 7) & ~7u;
      at = b.reservations_at + uint32_t(b.reservations.size());
    } else if (*block == 't') {
      b.structure_at = (at + 3) & ~3u;
      at = b.structure_at + uint32_t(b.structure.size());
    } else {
      b.strings_at = at;
      at += uint32_t(b.strings.size());
    }
    at += gap;
  }
  return malformed_trees::assemble(b);
}

struct Sound {
  std::string name;
  uint32_t version;
  Tree tree;
};

inline void PrintTo(const Sound& s, std::ostream* os) { *os << s.name; }

inline std::vector<Sound> layouts() {
  std::vector<Sound> out;
  for (const uint32_t version : {2u, 3u, 16u, 17u}) {
    for (const bool reserved : {false, true}) {
      const std::string source = std::string(reserved ? kReservations : "") + kBoard;
      const Tree dtc = tree_of(compile(source, "-V " + std::to_string(version)));
      const std::string name =
          "Version" + std::to_string(version) + (reserved ? "Reserved" : "Unreserved");
      out.push_back({name + "Dtc", version, dtc});
      const Blocks blocks = blocks_of(dtc);
      struct Order {
        const char* name;
        const char* blocks;
        uint32_t gap;
      };
      for (const Order& order : {Order{"MapStructureStrings", "mts", 4},
                                 Order{"StructureStringsMap", "tsm", 0},
                                 Order{"StringsMapStructure", "smt", 1},
                                 Order{"MapStringsStructure", "mst", 3}}) {
        out.push_back({name + order.name, version, laid_out(blocks, order.blocks, order.gap)});
      }
    }
  }
  return out;
}

}  // namespace sound_trees
