#include "uefi/memory/memory_map.h"
