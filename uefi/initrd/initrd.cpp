#include "uefi/initrd/initrd.h"
