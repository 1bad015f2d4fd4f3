// libfdt's environment header includes <stdlib.h>; none of what we call
// from libfdt needs anything from it on the freestanding target.
#pragma once

#include <stddef.h>
