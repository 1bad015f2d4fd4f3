#include "uefi/graphics/graphics_output.h"

#include "uefi/cmdline/video_request.h"
#include "uefi/firmware/guid.h"
#include "uefi/firmware/system_table.h"
#include "uefi/log/console.h"
#include "uefi/log/log.h"

namespace {

// SetTimer counts in units of 100 ns.
constexpr uint64_t TIMER_UNITS_PER_MICROSECOND = 10;

constexpr uint8_t FIXED_LAYOUT_DEPTH = 32;

uint8_t depth_of(const EfiGraphicsOutputModeInformation& info) {
  return mode_pixel_depth(info.PixelFormat, info.PixelInformation);
}

// A mode we can describe to the kernel. Formats past PixelBitMask are
// BltOnly or values no firmware defines (also when their top bit is set);
// a bit-mask mode without any mask bits has no pixels to describe.
bool is_usable(const EfiGraphicsOutputModeInformation& info) {
  const uint32_t format = info.PixelFormat;
  if (format > PixelBitMask) return false;
  return format != PixelBitMask || depth_of(info) != 0;
}

// The current mode's record is there and whole, as for QueryMode below.
bool current_mode_readable(const EfiGraphicsOutputProtocol* gop) {
  return gop->Mode != nullptr && gop->Mode->Info != nullptr &&
         gop->Mode->SizeOfInfo >= sizeof *gop->Mode->Info;
}

bool current_mode_usable(const EfiGraphicsOutputProtocol* gop) {
  return current_mode_readable(gop) && is_usable(*gop->Mode->Info);
}

// QueryMode into *info; the firmware's copy is released at once. A success
// without a whole record is taken as a failure.
bool query_mode(EfiGraphicsOutputProtocol* gop, uint32_t mode_number,
                EfiGraphicsOutputModeInformation* info) {
  EfiUintn size = 0;
  EfiGraphicsOutputModeInformation* queried = nullptr;
  if (gop->QueryMode(gop, mode_number, &size, &queried) != EFI_SUCCESS) return false;
  if (queried == nullptr) return false;
  const bool whole = size >= sizeof *info;
  if (whole) *info = *queried;
  boot_services()->FreePool(queried);
  return whole;
}

// SetMode; a success that leaves no whole record of the mode is taken as a
// failure.
bool set_mode(EfiGraphicsOutputProtocol* gop, uint32_t mode_number) {
  return gop->SetMode(gop, mode_number) == EFI_SUCCESS && current_mode_readable(gop);
}

// The console's own device when one is tagged, else the first usable one.
EfiGraphicsOutputProtocol* choose_device(const EfiHandle* handles, EfiUintn count,
                                         const EfiGuid* protocol) {
  EfiGraphicsOutputProtocol* first = nullptr;
  for (EfiUintn i = 0; i < count; ++i) {
    void* interface = nullptr;
    if (handle_protocol(handles[i], protocol, &interface) != EFI_SUCCESS) continue;
    auto* gop = static_cast<EfiGraphicsOutputProtocol*>(interface);
    if (!current_mode_usable(gop)) continue;
    if (handle_protocol(handles[i], &CONSOLE_OUT_HANDLE_TAG_GUID, nullptr) == EFI_SUCCESS) {
      return gop;
    }
    if (first == nullptr) first = gop;
  }
  return first;
}

uint32_t requested_mode(EfiGraphicsOutputProtocol* gop) {
  const uint32_t current = gop->Mode->Mode;
  const uint32_t n = video_request.mode_or_width;
  if (n == current) return current;
  if (n >= gop->Mode->MaxMode) {
    log_message(log_error "ERROR: Requested mode is invalid\n");
    return current;
  }
  EfiGraphicsOutputModeInformation info;
  if (!query_mode(gop, n, &info)) {
    log_message(log_error "ERROR: Couldn't get mode information\n");
    return current;
  }
  if (!is_usable(info)) {
    log_message(log_error "ERROR: Invalid PixelFormat\n");
    return current;
  }
  return n;
}

bool matches_resolution(const EfiGraphicsOutputModeInformation& info) {
  const VideoRequest& r = video_request;
  return info.HorizontalResolution == r.mode_or_width && info.VerticalResolution == r.height &&
         (r.pixel_format == VIDEO_ANY_PIXEL_FORMAT ||
          static_cast<uint32_t>(r.pixel_format) == info.PixelFormat) &&
         (r.depth == 0 || r.depth == depth_of(info));
}

// The current mode when it matches, else the lowest-numbered match.
uint32_t resolution_mode(EfiGraphicsOutputProtocol* gop) {
  const uint32_t current = gop->Mode->Mode;
  if (matches_resolution(*gop->Mode->Info)) return current;
  for (uint32_t n = 0; n < gop->Mode->MaxMode; ++n) {
    if (n == current) continue;
    EfiGraphicsOutputModeInformation info;
    if (!query_mode(gop, n, &info)) continue;
    if (is_usable(info) && matches_resolution(info)) return n;
  }
  log_message(log_error "ERROR: Couldn't find requested mode\n");
  return current;
}

uint32_t area_of(const EfiGraphicsOutputModeInformation& info) {
  return info.HorizontalResolution * info.VerticalResolution;
}

// Largest area, then largest depth; a tie keeps the earlier candidate, the
// current mode first.
uint32_t auto_mode(EfiGraphicsOutputProtocol* gop) {
  const uint32_t current = gop->Mode->Mode;
  uint32_t best = current;
  uint32_t best_area = area_of(*gop->Mode->Info);
  uint8_t best_depth = depth_of(*gop->Mode->Info);
  for (uint32_t n = 0; n < gop->Mode->MaxMode; ++n) {
    if (n == current) continue;
    EfiGraphicsOutputModeInformation info;
    if (!query_mode(gop, n, &info) || !is_usable(info)) continue;
    const uint32_t area = area_of(info);
    const uint8_t depth = depth_of(info);
    if (area > best_area || (area == best_area && depth > best_depth)) {
      best = n;
      best_area = area;
      best_depth = depth;
    }
  }
  return best;
}

const char* format_word(uint32_t format) {
  if (format == PixelRedGreenBlueReserved8BitPerColor) return "rgb";
  if (format == PixelBlueGreenRedReserved8BitPerColor) return "bgr";
  if (format == PixelBitMask) return "";
  if (format == PixelBltOnly) return "blt";
  return "xxx";
}

void list_modes(EfiGraphicsOutputProtocol* gop) {
  const uint32_t current = gop->Mode->Mode;
  const uint32_t max = gop->Mode->MaxMode;
  log_message("Available graphics modes are 0-%u\n", max - 1);
  console_write_utf8("  * = current mode\n  - = unusable mode\n");
  for (uint32_t n = 0; n < max; ++n) {
    EfiGraphicsOutputModeInformation info;
    if (!query_mode(gop, n, &info)) continue;
    // Precision 0 prints a depth of 0 as nothing: only bit-mask modes show
    // theirs.
    const uint32_t depth = info.PixelFormat == PixelBitMask ? depth_of(info) : 0;
    log_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", n, n == current ? '*' : ' ',
                is_usable(info) ? ' ' : '-', info.HorizontalResolution, info.VerticalResolution,
                format_word(info.PixelFormat), depth);
  }
  console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
  EfiInputKey key;
  const EfiStatus status = wait_for_key_with_timeout(MODE_LIST_WAIT_MICROSECONDS, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    log_message(log_error "ERROR: Unable to read key, continuing in 10 seconds\n");
    boot_services()->Stall(MODE_LIST_WAIT_MICROSECONDS);
  }
}

uint32_t choose_mode(EfiGraphicsOutputProtocol* gop) {
  switch (video_request.kind) {
    case VIDEO_MODE:
      return requested_mode(gop);
    case VIDEO_RESOLUTION:
      return resolution_mode(gop);
    case VIDEO_AUTO:
      return auto_mode(gop);
    case VIDEO_LIST:
      list_modes(gop);
      return gop->Mode->Mode;
    default:
      return gop->Mode->Mode;
  }
}

// The requested mode, then the record of the mode the device is in.
EfiStatus describe_device(FrameBufferRecord* record, EfiGraphicsOutputProtocol* gop) {
  const uint32_t target = choose_mode(gop);
  if (target != gop->Mode->Mode && !set_mode(gop, target)) {
    log_message(log_error "ERROR: Failed to set requested mode\n");
  }
  // A failed set may leave no mode to describe: then the device is not
  // one we can use after all.
  if (!current_mode_readable(gop)) return EFI_NOT_FOUND;
  fill_frame_buffer_record(record, *gop->Mode);
  return EFI_SUCCESS;
}

}  // namespace

uint8_t mode_pixel_depth(uint32_t pixel_format, const EfiPixelBitmask& masks) {
  if (pixel_format != PixelBitMask) return FIXED_LAYOUT_DEPTH;
  uint8_t position;
  uint8_t span;
  mask_position_and_size(masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask,
                         &position, &span);
  return span;
}

EfiStatus configure_graphics_output(FrameBufferRecord* record, const EfiGuid* protocol,
                                    EfiUintn list_size) {
  void* pool = nullptr;
  EfiStatus status = boot_services()->AllocatePool(EfiLoaderData, list_size, &pool);
  if (status != EFI_SUCCESS) return status;
  EfiHandle* handles = static_cast<EfiHandle*>(pool);

  EfiUintn count = 0;
  status = locate_handles(protocol, handles, list_size, &count);
  if (status != EFI_SUCCESS) {
    boot_services()->FreePool(pool);
    return status;
  }

  EfiGraphicsOutputProtocol* gop = choose_device(handles, count, protocol);
  status = gop == nullptr ? EFI_NOT_FOUND : describe_device(record, gop);
  boot_services()->FreePool(pool);
  return status;
}

EfiStatus wait_for_key_with_timeout(uint32_t microseconds, EfiInputKey* key) {
  EfiSimpleTextInputProtocol* con_in = system_table->ConIn;
  if (con_in == nullptr) return EFI_UNSUPPORTED;

  EfiEvent timer = nullptr;
  EfiStatus status = boot_services()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;

  status = boot_services()->SetTimer(timer, TimerRelative,
                                     uint64_t{microseconds} * TIMER_UNITS_PER_MICROSECOND);
  if (status == EFI_SUCCESS) {
    EfiEvent events[2] = {con_in->WaitForKey, timer};
    EfiUintn index = 0;
    status = boot_services()->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) {
      status = index == 0 ? con_in->ReadKeyStroke(con_in, key) : EFI_TIMEOUT;
    }
  }
  // Closed on every path once created, a failed wait included.
  boot_services()->CloseEvent(timer);
  return status;
}
