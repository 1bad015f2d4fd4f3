// The front end's mapping from a run's result to the message that
// decode_payload hands to its error callback.
#pragma once

#include <stdint.h>

// Null for DECODE_STREAM_END; otherwise one of the five fixed messages.
const char* decode_result_message(uint32_t result);
