// PE entry point of the image (AddressOfEntryPoint), called by the firmware
// under the AAPCS with the image handle and the system table. It holds the
// order of the boot, the glue between the steps and the clean-up; the steps
// themselves live in their own folders.

#include "uefi/entry.h"

#include <libfdt.h>

#include "tavro/handover.h"
#include "tavro/string.h"
#include "uefi/boot_mode/boot_mode.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/exit/new_tree.h"
#include "uefi/files/option_files.h"
#include "uefi/firmware/system_table.h"
#include "uefi/graphics/frame_buffer.h"
#include "uefi/graphics/graphics_output.h"
#include "uefi/initrd/initrd.h"
#include "uefi/log/log.h"
#include "uefi/memory/kernel_placement.h"
#include "uefi/memory/memory_map.h"
#include "uefi/rng/rng_seed.h"
#include "uefi/tables/configuration_table.h"
#include "uefi/tables/secure_boot.h"
#include "uefi/tpm/event_log.h"

UEFI_VARIABLE constinit uint64_t runtime_virtual_base = 0x20000000;
UEFI_VARIABLE constinit uint8_t flat_runtime_mapping = 0;

namespace {

// The option word of the device-tree files, as the raw load options hold it.
constexpr Char16 DTB_OPTION_UTF16[] = {u'd', u't', u'b', u'='};

constexpr uint32_t NO_CEILING = 0xffffffff;
// The initial RAM disk stays within 512 MiB of the kernel's 4 MiB block.
constexpr uint32_t INITRD_BLOCK_MASK = ~uint32_t{0x3fffff};
constexpr uint32_t INITRD_WINDOW = 0x20000000;

// The runtime base is drawn from the 0x3f8 2 KiB steps above this.
constexpr uint64_t RUNTIME_BASE_LOW = 0x20000000;
constexpr uint64_t RUNTIME_BASE_STEPS = 0x3f8;
constexpr uint32_t RUNTIME_BASE_STEP_SHIFT = 11;

// What the entry owns while boot services last. Everything starts empty,
// so one release serves every failure: what was never made is skipped.
struct BootState {
  EfiLoadedImageProtocol* image = nullptr;
  char* command_line = nullptr;
  FrameBufferRecord* frame_buffer = nullptr;
  uint32_t kernel_target = 0;
  uint32_t reserve_addr = 0;
  uint32_t reserve_length = 0;
  // The block of "dtb=" files; the firmware's own tree is never ours.
  uint32_t file_tree_address = 0;
  uint32_t file_tree_size = 0;
  const void* source_tree = nullptr;
  uint32_t source_size = 0;
  uint32_t initrd_address = 0;
  uint32_t initrd_size = 0;
  uint32_t initrd_pages_size = 0;  // what the pages were taken for
};

// Frees, in this order, what the boot made before it stopped.
void release_boot_state(const BootState& state) {
  free_pages_for_size(state.initrd_pages_size, state.initrd_address);
  free_pages_for_size(state.file_tree_size, state.file_tree_address);
  free_pages_for_size(state.reserve_length, state.reserve_addr);
  remove_frame_buffer_record(state.frame_buffer);
  if (state.command_line != nullptr) boot_services()->FreePool(state.command_line);
}

// A record only when some handle offers Graphics Output, and only while
// the graphics step succeeds; the boot goes on without one.
FrameBufferRecord* prepare_frame_buffer_record() {
  EfiUintn size = 0;
  if (boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                                    nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  FrameBufferRecord* record = install_frame_buffer_record();
  if (record != nullptr &&
      configure_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
    remove_frame_buffer_record(record);
    record = nullptr;
  }
  return record;
}

// "dtb=" files are read only while Secure Boot is off; an unknown state
// counts as on.
EfiStatus load_tree_files(BootState& state) {
  if (read_secure_boot_state() != SECURE_BOOT_DISABLED) {
    if (TAVRO_LIBC(strstr)(state.command_line, "dtb=") != nullptr) {
      log_message(log_error "ERROR: Ignoring DTB from command line.\n");
    }
    return EFI_SUCCESS;
  }
  uint32_t address = 0;
  uint32_t size = 0;
  const EfiStatus status = load_option_files(state.image, DTB_OPTION_UTF16, sizeof DTB_OPTION_UTF16,
                                             NO_CEILING, NO_CEILING, &address, &size);
  if (status != EFI_SUCCESS) return status;
  state.file_tree_address = address;
  state.file_tree_size = size;
  return EFI_SUCCESS;
}

void choose_source_tree(BootState& state) {
  if (state.file_tree_address != 0) {
    state.source_tree = physical_memory(state.file_tree_address);
    state.source_size = state.file_tree_size;
    log_message(log_info "Using DTB from command line\n");
    return;
  }
  uint32_t size = 0;
  const void* tree = tree_from_configuration_table(&size);
  if (tree != nullptr) {
    state.source_tree = tree;
    state.source_size = size;
    log_message(log_info "Using DTB from configuration table\n");
    return;
  }
  log_message(log_info "Generating empty DTB\n");
}

void load_initrd(BootState& state) {
  // Saturated: a kernel near the top of the address space must not wrap the
  // ceiling below itself.
  const uint32_t block = state.kernel_target & INITRD_BLOCK_MASK;
  const uint32_t ceiling = block > NO_CEILING - INITRD_WINDOW ? NO_CEILING : block + INITRD_WINDOW;
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t pages_size = 0;
  if (load_initrd_from_media_path(state.image, &address, &size, NO_CEILING, ceiling,
                                  &pages_size) != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to load initrd!\n");
    return;
  }
  state.initrd_address = address;
  state.initrd_size = size;
  state.initrd_pages_size = pages_size;
}

// The firmware's word on its runtime regions: mapped one to one, and
// whether SetVirtualAddressMap may be called at all.
void read_properties_tables() {
  const auto* properties =
      static_cast<const EfiPropertiesTable*>(find_configuration_table(EFI_PROPERTIES_TABLE_GUID));
  flat_runtime_mapping =
      properties != nullptr &&
              (properties->MemoryProtectionAttribute &
               EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA) != 0
          ? 1
          : 0;

  const auto* rt_properties = static_cast<const EfiRtPropertiesTable*>(
      find_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID));
  const uint32_t supported = rt_properties != nullptr
                                 ? rt_properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL
                                 : EFI_RT_SUPPORTED_ALL;
  if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) boot_options.novamap = 1;
}

void randomise_runtime_base() {
  if (boot_options.nokaslr != 0 || flat_runtime_mapping != 0) return;
  uint8_t bytes[4];
  if (read_random_bytes(sizeof bytes, bytes) != EFI_SUCCESS) return;
  uint32_t random;
  TAVRO_LIBC(memcpy)(&random, bytes, sizeof random);
  runtime_virtual_base =
      RUNTIME_BASE_LOW + ((uint64_t{random} * RUNTIME_BASE_STEPS) >> RUNTIME_BASE_STEP_SHIFT);
}

// An empty list head, so the kernel can add its own reservations; the boot
// goes on without it. The entry is never freed, also after a failed
// install.
void install_memreserve_table() {
  void* block = nullptr;
  if (boot_services()->AllocatePool(EfiLoaderData, sizeof(MemreserveTable), &block) !=
      EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  MemreserveTable* table = static_cast<MemreserveTable*>(block);
  table->size = 0;
  table->count = 0;
  table->next = 0;
  if (boot_services()->InstallConfigurationTable(&MEMRESERVE_CONFIG_TABLE_GUID, table) !=
      EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to install memreserve config table!\n");
  }
}

}  // namespace

extern "C" EfiStatus uefi_boot_main(EfiHandle image_handle, EfiSystemTable* table) {
  system_table = table;
  if (table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;

  EfiStatus status = record_boot_mode();
  if (status != EFI_SUCCESS) return status;

  BootState state;
  status = handle_protocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                           reinterpret_cast<void**>(&state.image));
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to get loaded image protocol\n");
    return status;
  }

  int32_t command_line_size = 0;
  state.command_line = load_options_to_utf8(state.image, &command_line_size);
  if (state.command_line == nullptr) {
    log_message(log_error "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // The built-in command line, used without load options, is empty.
  status = parse_boot_options(command_line_size > 0 ? state.command_line : "");
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to parse options\n");
    release_boot_state(state);
    return status;
  }

  log_message(log_info "Booting Tavro Kernel...\n");

  state.frame_buffer = prepare_frame_buffer_record();

  uint32_t kernel_target = 0;
  uint32_t reserve_addr = 0;
  uint32_t reserve_length = 0;
  status = place_kernel_image(&kernel_target, &reserve_addr, &reserve_length);
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to relocate kernel\n");
    release_boot_state(state);
    return status;
  }
  state.kernel_target = kernel_target;
  state.reserve_addr = reserve_addr;
  state.reserve_length = reserve_length;

  install_tpm_event_log();

  status = load_tree_files(state);
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to load device tree!\n");
    release_boot_state(state);
    return status;
  }
  choose_source_tree(state);

  if (boot_options.noinitrd == 0) load_initrd(state);

  install_rng_seed_table();
  read_properties_tables();
  randomise_runtime_base();
  install_memreserve_table();

  uint32_t new_tree = 0;
  status = build_tree_and_exit_boot_services(image_handle, &new_tree, state.initrd_address,
                                             state.initrd_size, state.command_line,
                                             state.source_tree, state.source_size);
  if (status != EFI_SUCCESS) {
    log_message(log_error "ERROR: Failed to update FDT and exit boot services\n");
    release_boot_state(state);
    return status;
  }

  // Boot services are gone: no firmware call and no output from here on.
  record_exit_mode();
  const void* tree = physical_memory(new_tree);
  startup_from_uefi(state.kernel_target, tree, fdt_totalsize(tree));
}
