// UTF-16 surrogate ranges, for the conversions between UTF-16 and UTF-8.
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

constexpr bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool is_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

UEFI_HIDDEN_END
