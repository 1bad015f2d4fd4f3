// A flattened device tree judged by the format's rules alone: the header
// fields of its version (2, 3, 16 or 17), its three blocks inside the tree
// at their alignment and apart from each other in any order, the map's
// entries up to its zero entry, and the structure block's token stream,
// with each property's name inside the strings block where the version has
// its size. Read byte by byte; it shares nothing with the stub's checks or
// libfdt's walkers, only the format's token numbers.
#pragma once

#include <libfdt.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tree_format {

struct Extent {
  uint64_t start, end;
};

class Tree {
 public:
  Tree(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

  bool sound() {
    if (size_ < V2_HEADER || word(0) != FDT_MAGIC) return false;
    total_ = word(4);
    version_ = word(20);
    const uint32_t last_compatible = word(24);
    const uint64_t header = header_size();
    if (header == 0 || total_ < header || total_ > size_) return false;
    const uint32_t oldest = version_ >= 16 ? 16 : 1;
    if (last_compatible < oldest || last_compatible > version_) return false;
    header_ = header;
    strings_ = {word(12), version_ >= 3 ? uint64_t{word(12)} + word(32) : total_};
    if (strings_.start < header_ || strings_.end > total_) return false;
    names_end_ = strings_.start;
    Extent map{}, structure{};
    if (!reservation_map(&map) || !structure_block(&structure)) return false;
    // Below version 3 the strings block ends with its last name.
    const Extent strings = version_ >= 3 ? strings_ : Extent{strings_.start, names_end_};
    std::vector<Extent> blocks = {map, structure};
    if (strings.end > strings.start) blocks.push_back(strings);
    std::sort(blocks.begin(), blocks.end(),
              [](const Extent& a, const Extent& b) { return a.start < b.start; });
    for (size_t i = 1; i < blocks.size(); ++i) {
      if (blocks[i - 1].end > blocks[i].start) return false;
    }
    return true;
  }

  uint32_t version() const { return version_; }

 private:
  static constexpr uint64_t V2_HEADER = 32;
  static constexpr int DEPTH_MAX = 64;

  uint64_t header_size() const {
    switch (version_) {
      case 2: return 32;
      case 3:
      case 16: return 36;
      case 17: return 40;
      default: return 0;
    }
  }

  // Big-endian words inside the tree; the header's fields lie inside its
  // first 40 bytes, which the caller provides.
  uint32_t word(uint64_t at) const {
    return uint32_t{bytes_[at]} << 24 | uint32_t{bytes_[at + 1]} << 16 |
           uint32_t{bytes_[at + 2]} << 8 | bytes_[at + 3];
  }
  bool word_in(uint64_t at, uint64_t limit, uint32_t* out) const {
    if (at + 4 > limit) return false;
    *out = word(at);
    return true;
  }

  // 8-aligned after the header; entries of a non-zero size up to the one
  // whose address and size are both 0.
  bool reservation_map(Extent* map) const {
    const uint64_t start = word(16);
    if (start % 8 != 0 || start < header_) return false;
    for (uint64_t at = start; at + 16 <= total_; at += 16) {
      const uint64_t address = uint64_t{word(at)} << 32 | word(at + 4);
      const uint64_t size = uint64_t{word(at + 8)} << 32 | word(at + 12);
      if (size == 0) {
        *map = {start, at + 16};
        return address == 0;
      }
    }
    return false;
  }

  // 4-aligned after the header: the root node between optional NOPs, then
  // the end token; in version 17 exactly as long as the header says.
  bool structure_block(Extent* structure) {
    start_ = word(8);
    if (start_ % 4 != 0 || start_ < header_) return false;
    limit_ = total_;
    if (version_ >= 17) {
      limit_ = start_ + word(36);
      if (limit_ > total_) return false;
    }
    at_ = start_;
    uint32_t token = 0;
    if (!next_token(&token) || token != FDT_BEGIN_NODE || !node("", 0)) return false;
    if (!next_token(&token) || token != FDT_END) return false;
    if (version_ >= 17 && at_ != limit_) return false;
    *structure = {start_, at_};
    return true;
  }

  // The next token, past the NOPs that version 16 brought.
  bool next_token(uint32_t* token) {
    do {
      if (!word_in(at_, limit_, token)) return false;
      at_ += 4;
    } while (version_ >= 16 && *token == FDT_NOP);
    return true;
  }

  // A node after its BEGIN_NODE token: its name (from version 16 the unit
  // name, the root's empty; before, the full path, the root's "/"), its
  // properties, then its children, then END_NODE.
  bool node(const std::string& parent, int depth) {
    const uint8_t* name_start = bytes_ + at_;
    const void* nul = memchr(name_start, 0, limit_ - at_);
    if (nul == nullptr) return false;
    const std::string name(reinterpret_cast<const char*>(name_start),
                           static_cast<const uint8_t*>(nul) - name_start);
    at_ = (at_ + name.size() + 1 + 3) & ~uint64_t{3};
    std::string path;
    if (!node_name(parent, name, depth, &path)) return false;
    bool children = false;
    for (;;) {
      uint32_t token = 0;
      if (!next_token(&token)) return false;
      if (token == FDT_END_NODE) return true;
      if (token == FDT_BEGIN_NODE) {
        if (depth + 1 > DEPTH_MAX || !node(path, depth + 1)) return false;
        children = true;
      } else if (token != FDT_PROP || children || !property()) {
        return false;
      }
    }
  }

  bool node_name(const std::string& parent, const std::string& name, int depth,
                 std::string* path) const {
    if (version_ >= 16) {
      if (depth == 0) return name.empty();
      *path = parent + "/" + name;
      return !name.empty() && name.find('/') == std::string::npos;
    }
    if (depth == 0) {
      *path = "";
      return name == "/";
    }
    const std::string prefix = parent + "/";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    *path = name;
    return name.find('/', prefix.size()) == std::string::npos;
  }

  // Its length and name offset, then the value; before version 16 a value
  // of 8 bytes or more starts 8-aligned in the structure block.
  bool property() {
    uint32_t length = 0, name = 0;
    if (!word_in(at_, limit_, &length) || !word_in(at_ + 4, limit_, &name)) return false;
    uint64_t value = at_ + 8;
    if (version_ < 16 && length >= 8 && (value - start_) % 8 != 0) value += 4;
    if (length > INT32_MAX || value + length > limit_) return false;
    at_ = (value + length + 3) & ~uint64_t{3};
    return name_inside_strings(name);
  }

  bool name_inside_strings(uint32_t offset) {
    const uint64_t start = strings_.start + offset;
    if (start >= strings_.end) return false;
    const void* nul = memchr(bytes_ + start, 0, strings_.end - start);
    if (nul == nullptr) return false;
    names_end_ = std::max<uint64_t>(names_end_, static_cast<const uint8_t*>(nul) - bytes_ + 1);
    return true;
  }

  const uint8_t* bytes_;
  uint64_t size_;
  uint64_t total_ = 0, header_ = 0;
  uint32_t version_ = 0;
  Extent strings_{};
  uint64_t names_end_ = 0;
  uint64_t start_ = 0, limit_ = 0, at_ = 0;  // the structure block's walk
};

}  // namespace tree_format
