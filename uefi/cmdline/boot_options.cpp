// Boot options from the command line. Arguments are "name" or
// "name=value", separated by white space; double quotes keep white space
// inside an argument. Unknown names and items are skipped silently, since
// the same command line also goes to the kernel.

#include "uefi/cmdline/boot_options.h"

#include "tavro/string.h"
#include "uefi/cmdline/character_class.h"
#include "uefi/cmdline/video_request.h"
#include "uefi/firmware/system_table.h"

UEFI_VARIABLE constinit BootOptions boot_options{};

namespace {

constexpr char VIDEO_PREFIX[] = "efifb:";
// Without the NUL, so that adding it to "efifb:list" lands on "list".
constexpr uint32_t VIDEO_PREFIX_LENGTH = sizeof(VIDEO_PREFIX) - 1;
constexpr int32_t QUIET_LOG_LEVEL = 4;
constexpr int32_t DEBUG_LOG_LEVEL = 10;

bool is(const char* name, const char* word) { return TAVRO_LIBC(strcmp)(name, word) == 0; }

// nochunk and novamap are assigned from each efi= argument, so the last one decides: "efi=novamap
// efi=debug" ends with novamap 0. The DMA option and the log level change only when their word is
// present. With both DMA words in one list the "no_" form wins, because it is tested last.
void apply_efi_items(const char* list) {
  boot_options.nochunk = static_cast<uint8_t>(list_has_word(list, "nochunk"));
  boot_options.novamap = static_cast<uint8_t>(list_has_word(list, "novamap"));
  boot_options.efi_flag = 0;
  if (list_has_word(list, "disable_early_pci_dma")) boot_options.disable_early_pci_dma = 1;
  if (list_has_word(list, "no_disable_early_pci_dma")) boot_options.disable_early_pci_dma = 0;
  if (list_has_word(list, "debug")) boot_options.log_level = DEBUG_LOG_LEVEL;
}

}  // namespace

EfiStatus parse_boot_options(const char* command_line) {
  if (command_line == nullptr) return EFI_SUCCESS;
  // The bounded length also cuts a longer text at COMMAND_LINE_MAX bytes; the copy gets its own
  // NUL.
  const size_t length = TAVRO_LIBC(strnlen)(command_line, COMMAND_LINE_MAX);
  void* pool = nullptr;
  const EfiStatus status = boot_services()->AllocatePool(EfiLoaderData, length + 1, &pool);
  if (status != EFI_SUCCESS) return status;
  // The splitter writes NULs into the text: work on a copy.
  char* copy = static_cast<char*>(pool);
  TAVRO_LIBC(memcpy)(copy, command_line, length);
  copy[length] = '\0';

  char* p = skip_white_space(copy);
  while (*p != '\0') {
    char* name;
    char* value;
    // name and value point into the copy, so they are valid only until it is freed.
    p = split_next_argument(p, &name, &value);
    // A bare "--" ends the options; what follows is not examined.
    if (value == nullptr && is(name, "--")) break;
    if (is(name, "nokaslr")) {
      boot_options.nokaslr = 1;
    } else if (is(name, "quiet")) {
      boot_options.log_level = QUIET_LOG_LEVEL;
    } else if (is(name, "noinitrd")) {
      boot_options.noinitrd = 1;
    } else if (is(name, "efi") && value != nullptr) {
      apply_efi_items(value);
    } else if (is(name, "video") && value != nullptr && has_prefix(value, VIDEO_PREFIX)) {
      parse_video_request(value + VIDEO_PREFIX_LENGTH);
    }
  }

  boot_services()->FreePool(copy);
  return EFI_SUCCESS;
}

// Finds the end of the argument first and writes the NULs afterwards. For video="a b" x the quotes
// carry the scan over the inner space, the '=' and the closing quote become NULs, value is a b and
// the result points at x. An argument quoted as a whole, "video=a b", gives the same name and
// value.
char* split_next_argument(char* position, char** name, char** value) {
  const bool began_quoted = *position == '"';
  char* token = began_quoted ? position + 1 : position;
  bool quoted = began_quoted;
  char* split = nullptr;
  char* end = token;
  for (; *end != '\0'; ++end) {
    if (!quoted && is_white_space(static_cast<uint8_t>(*end))) break;
    // An '=' at the token's first byte belongs to the name.
    if (*end == '=' && split == nullptr && end != token) split = end;
    if (*end == '"') quoted = !quoted;
  }
  // Null for an empty token, where end - 1 would be the opening quote or lie before the argument.
  char* const last = end != token ? end - 1 : nullptr;

  *name = token;
  *value = nullptr;
  if (split != nullptr) {
    *split = '\0';
    char* v = split + 1;
    if (*v == '"') {
      v += 1;
      if (last != nullptr && *last == '"') *last = '\0';
    }
    *value = v;
  }
  if (began_quoted && last != nullptr && *last == '"') *last = '\0';

  // At the end of the text next stays on the NUL, which stops the caller's loop; otherwise it
  // steps past the white space just overwritten.
  char* next = end;
  if (*end != '\0') {
    *end = '\0';
    next = end + 1;
  }
  return skip_white_space(next);
}

int list_has_word(const char* list, const char* word) {
  const size_t length = TAVRO_LIBC(strlen)(word);
  const char* item = list;
  while (*item != '\0') {
    // The byte after the match must end the item, so "debugger" does not count as "debug". It can
    // be read because the bytes before it matched and held no NUL.
    if (TAVRO_LIBC(strncmp)(item, word, length) == 0 &&
        (item[length] == ',' || item[length] == '\0')) {
      return 1;
    }
    while (*item != '\0' && *item != ',') ++item;
    if (*item == ',') ++item;
  }
  return 0;
}

// NUL is not white space, so the walk stops at the end of the text at the latest.
char* skip_white_space(char* position) {
  while (is_white_space(static_cast<uint8_t>(*position))) ++position;
  return position;
}

void load_options_hook(void** load_options, uint32_t* load_options_size) {
  (void)load_options;
  (void)load_options_size;
}

// Flips the lowest bit: a flag of 0 gives 1, and 1 gives 0.
uint8_t inverted_efi_flag() { return boot_options.efi_flag ^ 1; }
