// The C library's <string.h> as libfdt's environment header asks for it on
// the freestanding target: our own routines.
#pragma once

#include "tavro/string.h"
