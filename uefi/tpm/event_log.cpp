#include "uefi/tpm/event_log.h"
