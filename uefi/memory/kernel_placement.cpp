#include "uefi/memory/kernel_placement.h"
