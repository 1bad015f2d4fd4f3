// The front end's mapping from a run's result to the message that
// decode_payload hands to its error callback.
#pragma once

#include <stdint.h>

#include "tavro/decoder.h"

// Null for DECODE_STREAM_END; otherwise one of the five fixed messages.
const char* decode_result_message(uint32_t result);

// decode_payload, also telling how far its run got: on success the input
// bytes that the stream took (through its footer) and the bytes it decoded.
// Both are 0 after a failure.
int32_t decode_payload_counted(const uint8_t* input, uint32_t input_length, uint8_t* output,
                               DecodeErrorCallback error_callback, uint32_t& input_used,
                               uint32_t& output_used);
