// Every occurrence of the option word in the raw UTF-16 load options names
// a file on the image's own volume; the files are read back to back into
// one block of pages, which grows (by a new block and a copy) only when the
// total needs another page.

#include "uefi/files/option_files.h"

#include "tavro/string.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/firmware/guid.h"
#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"
#include "uefi/memory/memory_map.h"

namespace {

constexpr uint32_t NAME_UNITS = 255;
// EFI_FILE_INFO with room for the longest name and its 0: the name is built
// where FileName lies, and GetInfo answers into the same buffer.
constexpr uint32_t INFO_BUFFER_SIZE = offsetof(EfiFileInfo, FileName) + (NAME_UNITS + 1) * 2;
static_assert(INFO_BUFFER_SIZE == 592);

uint64_t whole_pages(uint64_t size) {
  return (size + EFI_PAGE_SIZE - 1) & ~uint64_t{EFI_PAGE_SIZE - 1};
}

// The volume's root (null until the first name) and the block so far.
struct Files {
  EfiFileProtocol* root;
  uint32_t block;
  uint32_t total;
};

// Closes the root and frees the pages that cover size.
EfiStatus give_up(Files* files, uint32_t size, EfiStatus status) {
  if (files->root != nullptr) files->root->Close(files->root);
  free_pages_for_size(size, files->block);
  return status;
}

// The first i with units left after the option, or n.
uint32_t find_option(const Char16* p, uint32_t n, const Char16* option, uint32_t option_size) {
  const uint32_t len = option_size / 2;
  for (uint32_t i = 0; i + len < n; ++i) {
    if (TAVRO_LIBC(memcmp)(p + i, option, option_size) == 0) return i;
  }
  return n;
}

bool ends_name(Char16 unit) { return unit == 0 || unit == u' ' || unit == u'\n'; }

// Copies at most NAME_UNITS units into name with '/' as '\' and a 0 after
// them. The unit that ends the name is taken but not stored; a longer name
// is cut and its rest left for the next search. Returns the units taken.
uint32_t copy_name(const Char16* units, uint32_t n, Char16* name) {
  uint32_t taken = 0;
  uint32_t stored = 0;
  while (taken < n && taken < NAME_UNITS) {
    const Char16 unit = units[taken++];
    if (ends_name(unit)) break;
    name[stored++] = unit == u'/' ? u'\\' : unit;
  }
  name[stored] = 0;
  return taken;
}

EfiStatus open_volume(const EfiLoadedImageProtocol* image, EfiFileProtocol** root) {
  void* interface = nullptr;
  EfiStatus status =
      handle_protocol(image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to handle fs_proto\n");
    return status;
  }
  auto* file_system = static_cast<EfiSimpleFileSystemProtocol*>(interface);
  status = file_system->OpenVolume(file_system, root);
  // A success without a root opened nothing.
  if (status == EFI_SUCCESS && *root == nullptr) status = EFI_LOAD_ERROR;
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to open volume\n");
    return status;
  }
  return EFI_SUCCESS;
}

// A new block for size bytes holding the old one's data, below the
// preferred ceiling when there is room there.
EfiStatus grow_block(Files* files, uint32_t size, uint32_t preferred_ceiling,
                     uint32_t absolute_ceiling) {
  uint32_t block = 0;
  EfiStatus status;
  if (preferred_ceiling < absolute_ceiling) {
    status = allocate_pages_below(size, &block, preferred_ceiling);
    if (status == EFI_OUT_OF_RESOURCES) {
      status = allocate_pages_below(size, &block, absolute_ceiling);
    }
  } else {
    status = allocate_pages_below(size, &block, absolute_ceiling);
  }
  if (status != EFI_SUCCESS) return status;
  // No data means no old block (its address may well be 0).
  if (files->total != 0) {
    TAVRO_LIBC(memcpy)(physical_memory(block), physical_memory(files->block), files->total);
    free_pages_for_size(files->total, files->block);
  }
  files->block = block;
  return EFI_SUCCESS;
}

// Reads count bytes to address. A Read that brings no byte before the end
// (the file shrank, or the driver stops early) or claims more than it was
// asked for means the file is not what GetInfo described: rather than spin
// or run past the block, the load fails.
EfiStatus read_exactly(EfiFileProtocol* file, uint32_t address, uint32_t count) {
  while (count != 0) {
    EfiUintn chunk = count;
    const EfiStatus status = file->Read(file, &chunk, physical_memory(address));
    if (status != EFI_SUCCESS) return status;
    if (chunk == 0 || chunk > count) return EFI_LOAD_ERROR;
    address += static_cast<uint32_t>(chunk);
    count -= static_cast<uint32_t>(chunk);
  }
  return EFI_SUCCESS;
}

// Opens the name in the root and appends the file to the block.
EfiStatus append_file(Files* files, const Char16* name, void* info_buffer,
                      uint32_t preferred_ceiling, uint32_t absolute_ceiling) {
  EfiFileProtocol* root = files->root;
  EfiFileProtocol* file = nullptr;
  EfiStatus status = root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
  // A success without a file opened nothing, as for the volume.
  if (status == EFI_SUCCESS && file == nullptr) status = EFI_LOAD_ERROR;
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to open file: %ls\n", name);
    return give_up(files, files->total, status);
  }

  EfiUintn info_size = INFO_BUFFER_SIZE;
  status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info_buffer);
  // A success short of the fixed part left FileSize and Attribute unwritten.
  if (status == EFI_SUCCESS && info_size < offsetof(EfiFileInfo, FileName)) {
    status = EFI_LOAD_ERROR;
  }
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to get file info\n");
    file->Close(file);
    return give_up(files, files->total, status);
  }

  // A folder's Read gives its directory records, not data: it is a file
  // that cannot be read.
  const auto* info = static_cast<const EfiFileInfo*>(info_buffer);
  if ((info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    log_message(log_error "ERROR: Failed to read file\n");
    file->Close(file);
    return give_up(files, files->total, EFI_LOAD_ERROR);
  }

  // The whole 64-bit size counts: a file or a total beyond what 32-bit
  // pages can hold is not cut to its low word but refused. The file's size
  // is tested on its own first, since a size near 2^64 wraps the sum.
  const uint64_t file_size = info->FileSize;
  const bool too_large = file_size > LARGEST_PAGED_SIZE;
  const uint64_t new_total = files->total + file_size;
  if (too_large || whole_pages(new_total) > whole_pages(files->total)) {
    status = too_large || new_total > LARGEST_PAGED_SIZE
                 ? EFI_OUT_OF_RESOURCES
                 : grow_block(files, static_cast<uint32_t>(new_total), preferred_ceiling,
                              absolute_ceiling);
    if (status != EFI_SUCCESS) {
      log_message(log_error "ERROR: Failed to allocate memory for files\n");
      file->Close(file);
      return give_up(files, files->total, status);
    }
  }

  status = read_exactly(file, files->block + files->total, static_cast<uint32_t>(file_size));
  file->Close(file);
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to read file\n");
    return give_up(files, static_cast<uint32_t>(new_total), status);
  }
  files->total = static_cast<uint32_t>(new_total);
  return EFI_SUCCESS;
}

}  // namespace

EfiStatus load_option_files(const EfiLoadedImageProtocol* image, const Char16* option,
                            uint32_t option_size, uint32_t preferred_ceiling,
                            uint32_t absolute_ceiling, uint32_t* address, uint32_t* size) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;

  void* load_options = image->LoadOptions;
  uint32_t load_options_size = image->LoadOptionsSize;
  load_options_hook(&load_options, &load_options_size);
  const Char16* p = static_cast<const Char16*>(load_options);
  uint32_t n = p == nullptr ? 0 : load_options_size / 2;

  alignas(EfiFileInfo) uint8_t info_buffer[INFO_BUFFER_SIZE];
  Char16* name = reinterpret_cast<Char16*>(info_buffer + offsetof(EfiFileInfo, FileName));
  Files files{nullptr, 0, 0};

  for (;;) {
    const uint32_t i = find_option(p, n, option, option_size);
    if (i == n) break;
    uint32_t k = i + option_size / 2;
    while (k < n && (p[k] == u'\\' || p[k] == u'/')) ++k;
    k += copy_name(p + k, n - k, name);
    p += k;
    n -= k;

    if (files.root == nullptr) {
      const EfiStatus status = open_volume(image, &files.root);
      if (status != EFI_SUCCESS) return status;
    }
    const EfiStatus status =
        append_file(&files, name, info_buffer, preferred_ceiling, absolute_ceiling);
    if (status != EFI_SUCCESS) return status;
  }

  *address = files.block;
  *size = files.total;
  if (files.root != nullptr) files.root->Close(files.root);
  return EFI_SUCCESS;
}
