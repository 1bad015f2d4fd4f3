#include "uefi/graphics/graphics_output.h"
