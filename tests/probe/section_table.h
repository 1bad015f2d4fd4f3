// The flat first-level table that build_section_table leaves in the 16 KiB
// below the kernel, as the checks on the target read it: every section
// mapped to itself, cacheable inside a 256 MiB window, uncached outside.
// Which code sections are cacheable besides is for each check to say.
#pragma once

#include <stdint.h>

#include "tavro/arm/section.h"

namespace probe {

struct SectionTableRule {
  uint32_t table;       // the kernel target less 16 KiB, rounded down to 16 KiB
  uint32_t window;      // the table rounded down to 256 KiB
  uint32_t window_end;  // window + 256 MiB, or 0xffffffff when that passes 4 GiB:
                        // the window then runs to the top instead of wrapping

  static constexpr SectionTableRule for_kernel(uint32_t kernel_target) {
    const uint32_t table = (kernel_target - SECTION_TABLE_SIZE) & ~(SECTION_TABLE_SIZE - 1);
    const uint32_t window = table & ~((1u << SECTION_WINDOW_SHIFT) - 1);
    const uint32_t end = window + SECTION_WINDOW_SIZE;
    return {table, window, end < window ? 0xffffffffu : end};
  }

  constexpr bool inside(uint32_t index) const {
    const uint32_t base = index * SECTION_SIZE;
    return window <= base && base < window_end;
  }
};

// Entry `index` mapped cacheable with the inside attributes, or uncached.
constexpr uint32_t cacheable_section(uint32_t index, uint32_t attributes) {
  return index * SECTION_SIZE + SECTION_AP_FULL + attributes;
}
constexpr uint32_t uncached_section(uint32_t index) {
  return index * SECTION_SIZE + SECTION_OUTSIDE;
}

}  // namespace probe
