// The firmware's TPM event log, copied into the TpmEventLogTable.
#pragma once

#include "uefi/firmware/placement.h"

UEFI_HIDDEN_BEGIN

void install_tpm_event_log();

UEFI_HIDDEN_END
