#include "uefi/tables/secure_boot.h"
