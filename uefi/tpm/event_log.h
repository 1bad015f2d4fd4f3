// The firmware's TPM event log, copied into the TpmEventLogTable.
#pragma once

#include <stdint.h>

#include "uefi/firmware/placement.h"

UEFI_HIDDEN_BEGIN

// TpmEventLogTable layout (pool memory, little-endian): u32 log size S,
// u32 size of the final events already logged, the log format byte, S bytes
// of log, three zero bytes.
constexpr uint32_t TPM_LOG_TABLE_SIZE = 0;
constexpr uint32_t TPM_LOG_TABLE_FINAL_EVENTS_SIZE = 4;
constexpr uint32_t TPM_LOG_TABLE_FORMAT = 8;
constexpr uint32_t TPM_LOG_TABLE_LOG = 9;
constexpr uint32_t TPM_LOG_TABLE_OVERHEAD = 12;

// Installs the table under TPM_EVENT_LOG_TABLE_GUID. Silent but for a failed
// allocation. A log that cannot lie in the 32-bit address space (last entry
// below the start, or a size that leaves no room for the table around it)
// is treated as no log.
void install_tpm_event_log();

UEFI_HIDDEN_END
