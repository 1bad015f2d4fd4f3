#include "uefi/rng/rng_seed.h"
