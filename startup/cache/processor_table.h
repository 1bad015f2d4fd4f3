// Layout of the ProcessorTable that dispatch_cache_routine searches: rows of
// id, mask and three routine slots. A slot holds the routine's offset from
// the slot itself (the table is position-independent); 0 is an empty slot.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(PROCESSOR_ROW_ID,          0)
TAVRO_CONSTANT(PROCESSOR_ROW_MASK,        4)
TAVRO_CONSTANT(PROCESSOR_ROW_CACHES_ON,   8)
TAVRO_CONSTANT(PROCESSOR_ROW_CACHES_OFF,  12)
TAVRO_CONSTANT(PROCESSOR_ROW_FLUSH,       16)
TAVRO_CONSTANT(PROCESSOR_ROW_SIZE,        20)
TAVRO_CONSTANT(PROCESSOR_TABLE_ROWS,      19)
// clang-format on

#ifndef __ASSEMBLER__
namespace tavro {

enum class CacheSlot : uint32_t {
  caches_on = PROCESSOR_ROW_CACHES_ON,
  caches_off = PROCESSOR_ROW_CACHES_OFF,
  flush = PROCESSOR_ROW_FLUSH,
};

// One row as it lies in the image.
struct ProcessorTableRow {
  uint32_t id;
  uint32_t mask;
  int32_t caches_on;
  int32_t caches_off;
  int32_t flush;

  constexpr bool matches(uint32_t midr) const { return ((midr ^ id) & mask) == 0; }
};
static_assert(sizeof(ProcessorTableRow) == PROCESSOR_ROW_SIZE);

}  // namespace tavro
#endif
