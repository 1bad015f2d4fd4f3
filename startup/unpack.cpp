// The unpack driver: hands the decompressor heap to the decoder's allocator
// and runs the decoder once over the payload. Reaches the payload bounds and
// the heap globals through the global offset table, so it runs only after
// the table has been adjusted.

#include "startup/report.h"
#include "tavro/decoder.h"

extern "C" {
// From the image layout: the XZ stream, then its 4-byte size word.
extern const uint8_t payload_start[];
extern const uint8_t payload_end[];

int32_t unpack_kernel(uint32_t output, uint32_t heap_start, uint32_t heap_end) {
  heap_low = heap_start;
  heap_high = heap_end;
  raw_text_out("Uncompressing Tavro...");
  const int32_t result =
      decode_payload(payload_start, static_cast<uint32_t>(payload_end - payload_start),
                     reinterpret_cast<uint8_t*>(output), halt_with_message);
  if (result != 0) halt_with_message("decompressor returned an error");
  raw_text_out(" done, booting the kernel.\n");
  return 0;
}

}  // extern "C"
