// Sound device trees in every form the format allows and libfdt reads:
// the board (trees/board.dtsi: one bank [0x80000000, +256 MiB) under a
// "tavro,test-board" root) as dtc writes it in versions 2, 3, 16 and 17,
// with reservation entries or none, and laid out again in four other
// block orders with gaps (relayout_tree.py), when the tests are configured.
#pragma once

#include <libfdt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/startup/malformed_trees.h"

namespace sound_trees {

using malformed_trees::Tree;

struct Sound {
  std::string name;
  uint32_t version;
  Tree tree;
};

inline void PrintTo(const Sound& s, std::ostream* os) { *os << s.name; }

// A configured tree, in word storage that ends with it.
inline Tree read(const std::string& file) {
  const std::string path = std::string(SOUND_TREES_DIR) + "/" + file;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> raw{std::istreambuf_iterator<char>(in), {}};
  // A tree the configure step did not make would pass as an empty row.
  if (raw.empty()) {
    fprintf(stderr, "sound tree missing: %s\n", path.c_str());
    abort();
  }
  Tree tree;
  tree.words.resize((raw.size() + 3) / 4);
  memcpy(tree.words.data(), raw.data(), raw.size());
  return tree;
}

inline std::vector<Sound> layouts() {
  struct Layout {
    const char* name;
    const char* suffix;
  };
  const Layout kLayouts[] = {{"Dtc", ""},
                             {"MapStructureStrings", "-mts"},
                             {"StructureStringsMap", "-tsm"},
                             {"StringsMapStructure", "-smt"},
                             {"MapStringsStructure", "-mst"}};
  std::vector<Sound> out;
  for (const uint32_t version : {2u, 3u, 16u, 17u}) {
    for (const char* board : {"board", "board_reserved"}) {
      for (const Layout& layout : kLayouts) {
        const std::string v = std::to_string(version);
        out.push_back({"Version" + v + (board[5] == '\0' ? "Unreserved" : "Reserved") +
                           layout.name,
                       version, read(std::string(board) + "-v" + v + layout.suffix + ".dtb")});
      }
    }
  }
  return out;
}

}  // namespace sound_trees
