// ARM semihosting: the monitor call that a program makes with SVC in ARM
// state. Only the request that the start-up path needs is named here.
#pragma once

#include "tavro/arm/constant.h"

// clang-format off
TAVRO_CONSTANT(SEMIHOSTING_SVC_IMMEDIATE, 0x123456)
// Asks the monitor to continue the caller in SVC mode.
TAVRO_CONSTANT(SEMIHOSTING_ENTER_SVC,     0x17)
// clang-format on
