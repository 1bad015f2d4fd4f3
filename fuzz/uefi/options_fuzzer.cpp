// Load options of any length and content through load_options_to_utf8 and
// parse_boot_options: no read past the options, a NUL-terminated command
// line of at most 1023 bytes in a pool buffer of exactly its size, and
// nothing left allocated. The raw bytes also go to parse_boot_options as a
// command line of any length.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/cmdline/video_request.h"
#include "uefi/testing/fake_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fake::FakeFirmware firmware;
  firmware.clear_console();
  firmware.clear_calls();
  boot_options = BootOptions{};
  video_request = VideoRequest{};

  firmware.set_load_options(std::vector<uint8_t>(data, data + size));
  int32_t line_size = -1;
  char* line = load_options_to_utf8(firmware.loaded_image(), &line_size);
  if (line == nullptr) abort();
  if (line_size < 1 || line_size > 1024) abort();
  if (firmware.pool_blocks().at(line).size != static_cast<size_t>(line_size)) abort();
  if (strnlen(line, line_size) >= static_cast<size_t>(line_size)) abort();
  if (parse_boot_options(line) != EFI_SUCCESS) abort();
  firmware.table()->BootServices->FreePool(line);

  char* raw = static_cast<char*>(malloc(size + 1));
  memcpy(raw, data, size);
  raw[size] = '\0';
  if (parse_boot_options(raw) != EFI_SUCCESS) abort();
  if (memcmp(raw, data, size) != 0) abort();  // the command line is not changed
  free(raw);

  if (!firmware.pool_blocks().empty() || firmware.bad_frees() != 0) abort();
  if (video_request.kind > VIDEO_LIST) abort();
  return 0;
}
