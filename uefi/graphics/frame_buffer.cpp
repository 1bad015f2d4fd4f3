#include "uefi/graphics/frame_buffer.h"
