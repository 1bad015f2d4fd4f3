#include "uefi/files/option_files.h"
