// The command line from the load options, and the stub's boot options.
#pragma once

#include <stdint.h>

#include "uefi/firmware/protocols.h"
#include "uefi/firmware/placement.h"

UEFI_HIDDEN_BEGIN

// Longest command line in bytes, without its NUL.
constexpr uint32_t COMMAND_LINE_MAX = 1023;

// The options as parsed; only parse_boot_options writes them (and the entry
// sets novamap when the firmware cannot take a virtual map).
struct BootOptions {
  int32_t log_level = 7;
  uint8_t nokaslr = 1;
  uint8_t efi_flag = 0;
  uint8_t noinitrd = 0;
  uint8_t nochunk = 0;
  uint8_t novamap = 0;
  uint8_t disable_early_pci_dma = 0;
};

UEFI_VARIABLE extern BootOptions boot_options;

// The load options as a NUL-terminated UTF-8 pool buffer of at most 1023
// bytes; *size gets its size with the NUL. Null when the allocation fails.
char* load_options_to_utf8(const EfiLoadedImageProtocol* image, int32_t* size);

// Sets boot_options (and video_request) from the command line, which it
// leaves unchanged. Fails only with the status of its allocation.
EfiStatus parse_boot_options(const char* command_line);

// Splits the argument at position in place; value is null without an '='
// after the first byte. Returns the start of the next argument.
char* split_next_argument(char* position, char** name, char** value);

// 1 when one comma-separated item of list equals word, else 0.
int list_has_word(const char* list, const char* word);

char* skip_white_space(char* position);

// Called by the option file loader before it reads the raw load options.
void load_options_hook(void** load_options, uint32_t* load_options_size);

uint8_t inverted_efi_flag();

UEFI_HIDDEN_END
