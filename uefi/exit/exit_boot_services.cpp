#include "uefi/exit/exit_boot_services.h"
