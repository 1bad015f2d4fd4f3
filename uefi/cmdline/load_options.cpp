// The UTF-16 load options as a UTF-8 command line. The length is counted
// first, with the formatter's own rules, so that the pool buffer is exact
// and a command line that would not fit is cut at the last unquoted white
// space before the limit, never inside a character.

#include "uefi/cmdline/boot_options.h"
#include "uefi/cmdline/character_class.h"
#include "uefi/firmware/system_table.h"
#include "uefi/format/format.h"
#include "uefi/format/utf16.h"
#include "uefi/log/log.h"

namespace {

constexpr uint32_t COMMAND_LINE_LIMIT = COMMAND_LINE_MAX + 1;

// Bytes of the UTF-8 form of the first units (up to a 0 unit, a line feed or
// the last unit), or of the part before the cut when that would reach the
// limit.
uint32_t count_command_line_bytes(const Char16* units, uint32_t n) {
  uint32_t count = 0;
  uint32_t cut = 0;
  bool quoted = false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t unit = units[i];
    if (unit == 0 || unit == '\n') break;
    if (unit < 0x80) {
      if (unit == '"') {
        quoted = !quoted;
      } else if (!quoted && is_white_space(static_cast<uint8_t>(unit))) {
        cut = count;
      }
      count += 1;
    } else if (unit < 0x800) {
      count += 2;
    } else if (is_high_surrogate(unit)) {
      // A high surrogate as the last unit ends the text before it.
      if (i + 1 == n) break;
      if (is_low_surrogate(units[i + 1])) {
        count += 4;
        i += 1;
      } else {
        count += 3;
      }
    } else {
      count += 3;
    }
    if (count >= COMMAND_LINE_LIMIT) {
      log_message(log_error "ERROR: Command line is too long: truncated to %d bytes\n", cut);
      return cut;
    }
  }
  return count;
}

}  // namespace

char* load_options_to_utf8(const EfiLoadedImageProtocol* image, int32_t* size) {
  const Char16* units = static_cast<const Char16*>(image->LoadOptions);
  const uint32_t n = image->LoadOptionsSize / 2;
  const uint32_t count = units != nullptr && n != 0 ? count_command_line_bytes(units, n) : 0;

  void* pool = nullptr;
  if (boot_services()->AllocatePool(EfiLoaderData, count + 1, &pool) != EFI_SUCCESS) {
    return nullptr;
  }
  char* command_line = static_cast<char*>(pool);
  // The precision stops the conversion after count bytes, so the units are
  // read no further than they were counted.
  format_bounded_args(command_line, count + 1, "%.*ls", count, units);
  *size = static_cast<int32_t>(count + 1);
  return command_line;
}
