#include "uefi/exit/new_tree.h"
