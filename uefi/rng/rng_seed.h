// The RngSeedTable: firmware randomness for the kernel, merged with a seed
// an earlier loader left.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/types.h"

UEFI_HIDDEN_BEGIN

EfiStatus install_rng_seed_table();

// count bytes from the RNG protocol's default algorithm.
EfiStatus read_random_bytes(uint32_t count, uint8_t* buffer);

UEFI_HIDDEN_END
