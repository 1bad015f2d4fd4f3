// console_write_utf8 with any bytes: nothing read past the NUL, chunks of
// 1 to 127 units, and every line feed preceded by a carriage return.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "uefi/log/console.h"
#include "uefi/testing/fake_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fake::FakeFirmware firmware;
  firmware.clear_console();
  firmware.clear_calls();
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = '\0';
  console_write_utf8(text);
  size_t line_feeds = 0;
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) line_feeds += text[i] == '\n';
  free(text);

  size_t pairs = 0;
  for (const auto& chunk : firmware.console_writes()) {
    if (chunk.empty() || chunk.size() > 127) abort();
  }
  const std::u16string& out = firmware.console();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == u'\n') {
      if (i == 0 || out[i - 1] != u'\r') abort();
      ++pairs;
    }
  }
  if (pairs != line_feeds) abort();
  return 0;
}
