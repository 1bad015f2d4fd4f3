#include "uefi/boot_mode/boot_mode.h"
