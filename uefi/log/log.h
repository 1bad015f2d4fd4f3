// The stub's one levelled log routine.
//
// A message may begin with a level marker, the byte 0x01 and a character
// (`LogLevel`): '0' to '7' are levels, printed with the prefix "EFI stub: "
// only while the level is below `log_level`; 'c' continues a line without a
// prefix. Text without a marker is printed whenever `log_level` is not
// negative. The markers are string-literal macros so that a message reads
// as stored: log_message(log_error "ERROR: ...\n").
#pragma once

#include "uefi/firmware/placement.h"

#include <stdint.h>

UEFI_HIDDEN_BEGIN

#define log_error "\x01" "3"
#define log_warning "\x01" "4"
#define log_info "\x01" "6"
#define log_debug "\x01" "7"
#define log_continuation "\x01" "c"

constexpr char LOG_MARKER = 0x01;
constexpr uint32_t LOG_BUFFER_SIZE = 256;

// Returns 0 when filtered out, the formatted length when it fits in 255
// bytes, else -1 after "[Message truncated]\n".
int32_t log_message(const char* format, ...);

UEFI_HIDDEN_END
