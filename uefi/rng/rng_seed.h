// The RngSeedTable: firmware randomness for the kernel, merged with a seed
// an earlier loader left.
#pragma once

#include "uefi/firmware/placement.h"
#include "uefi/firmware/types.h"

UEFI_HIDDEN_BEGIN

// RngSeedTable layout (pool memory, little-endian): a u32 count, then that
// many seed bytes. Ours holds the fresh bytes first and the merged previous
// seed after them.
constexpr uint32_t RNG_SEED_COUNT_SIZE = 4;
constexpr uint32_t RNG_SEED_FRESH_BYTES = 32;
// A previous seed is merged only up to this many bytes; a larger count is
// not trusted and nothing of the previous table beyond its count is read.
constexpr uint32_t RNG_SEED_MAX_PREVIOUS = 512;

// Installs a new table under RNG_SEED_TABLE_GUID. Each failure but a missing
// RNG protocol warns; the previous table is freed only once it has been
// merged into an installed new one.
EfiStatus install_rng_seed_table();

// count bytes from the RNG protocol's default algorithm. Prints nothing.
EfiStatus read_random_bytes(uint32_t count, uint8_t* buffer);

UEFI_HIDDEN_END
