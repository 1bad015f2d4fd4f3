// Text to the firmware console (the system table's ConOut).
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/types.h"

UEFI_HIDDEN_BEGIN

// Converts NUL-terminated UTF-8 to UTF-16 in chunks of at most 127 units,
// LF written as CR LF. Bytes that do not start an accepted sequence are
// shown as the unit of the same value (their Latin-1 meaning).
void console_write_utf8(const char* text);

// OutputString on ConOut, read from the system table at every call.
EfiStatus console_write_utf16(const Char16* text);

UEFI_HIDDEN_END
