#include "uefi/log/log.h"

#include <stdarg.h>

#include "uefi/cmdline/boot_options.h"
#include "uefi/format/format.h"
#include "uefi/log/console.h"

int32_t log_message(const char* format, ...) {
  const int32_t level = boot_options.log_level;
  const char* text = format;
  if (text[0] == LOG_MARKER && text[1] >= '0' && text[1] <= '7') {
    if (level <= text[1] - '0') return 0;
    console_write_utf8("EFI stub: ");
    text += 2;
  } else {
    if (level < 0) return 0;
    if (text[0] == LOG_MARKER && text[1] == 'c') text += 2;
  }

  char buffer[LOG_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  const int32_t length = format_bounded(buffer, LOG_BUFFER_SIZE, text, args);
  va_end(args);
  console_write_utf8(buffer);
  if (length > int32_t{LOG_BUFFER_SIZE - 1}) {
    console_write_utf8("[Message truncated]\n");
    return -1;
  }
  return length;
}
