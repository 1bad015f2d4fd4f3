// The UEFI side of the hand-over: the kernel finds the firmware's system
// table, the memory map and the initial RAM disk through /chosen, and the
// records the stub made for it among the system table's configuration
// tables. Layouts are read here byte by byte (UEFI structures are
// little-endian, device-tree values big-endian), independently of the stub's
// own declarations; only the GUIDs are shared.
#include "tests/probe/uefi.h"

#include <libfdt.h>
#include <stdint.h>

#include "tavro/arm/cpsr.h"
#include "tavro/arm/sctlr.h"
#include "tests/probe/report.h"
#include "uefi/firmware/guid.h"

namespace probe {
namespace {

// System table, 32-bit layout.
constexpr uint32_t kSignatureLow = 0x20494249;   // "IBI "
// Both words are compared as little-endian loads, so the first character in memory is the lowest
// byte.
constexpr uint32_t kSignatureHigh = 0x54535953;  // "SYST"
// With 4-byte pointers: a 24-byte header, vendor pointer and revision (8), three console handle
// and interface pairs (24) and two service pointers (8) add up to 64.
constexpr uint32_t kTableCountAt = 64;
constexpr uint32_t kTablesAt = 68;
constexpr uint32_t kTableEntrySize = 20;  // GUID, then the table's address
constexpr uint32_t kTableAddressAt = 16;
// Limits the walk when the count in memory is nonsense; the report still shows the count as read.
constexpr uint32_t kMaxTables = 64;

// Memory descriptor.
constexpr uint32_t kTypeAt = 0;
// Type takes four bytes, and the 64-bit address after it is aligned to 8, so bytes 4 to 7 are
// padding.
constexpr uint32_t kPhysicalAt = 8;
constexpr uint32_t kVirtualAt = 16;
constexpr uint32_t kPagesAt = 24;
// The attribute is a u64 at 32. Its upper half starts at 36, where bit 63 becomes bit 31.
constexpr uint32_t kAttributeHighAt = 36;
constexpr uint32_t kRuntimeHigh = 1u << 31;  // EFI_MEMORY_RUNTIME, bit 63
// The fields read here end at byte 40. Firmware may use a larger stride, so descriptors are
// stepped by the reported size, not by this one.
constexpr uint32_t kMinDescriptorSize = 40;
constexpr uint32_t kDescriptorVersion = 1;
constexpr uint32_t kMaxDescriptors = 512;
constexpr uint32_t kPageShift = 12;
constexpr uint32_t kEfiLoaderData = 2;

// Runtime map packing.
constexpr uint64_t kRegionAlign = 0x10000;
constexpr uint64_t kLargeRegionAlign = 0x200000;

// Records for the kernel.
constexpr uint32_t kMemreserveSize = 16;
constexpr uint32_t kFrameBufferVideoType = 0x70;
constexpr uint32_t kFrameBufferTypeAt = 15;
constexpr uint32_t kFrameBufferWidthAt = 18;
constexpr uint32_t kFrameBufferHeightAt = 20;
constexpr uint32_t kFrameBufferDepthAt = 22;
constexpr uint32_t kFrameBufferBaseAt = 24;
constexpr uint32_t kFrameBufferBytesAt = 28;
constexpr uint32_t kFrameBufferLineAt = 36;
// Byte pairs: red position is at +1, green at +3 and blue at +5 from here.
constexpr uint32_t kFrameBufferColoursAt = 38;  // size, position: red, green, blue, reserved
constexpr uint32_t kFrameBufferDepth = 32;
constexpr uint32_t kTpmLogFormatAt = 8;

// Checks that cannot be answered without the system-table property. The two initrd checks are left
// out because /chosen alone settles them, also on a boot without UEFI.
constexpr uint32_t kTreeChecks = PROBE_CHECK_UEFI | PROBE_CHECK_NOVAMAP | PROBE_CHECK_RNG_SEED |
                                 PROBE_CHECK_FRAME_BUFFER | PROBE_CHECK_TPM_LOG;

uint64_t load_le64(const uint8_t* p) { return uint64_t{load_le32(p + 4)} << 32 | load_le32(p); }
uint32_t low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t high(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

// The first three GUID fields are stored as little-endian integers and the last eight as plain
// bytes, so a comparison in one byte order throughout would fail.
bool same_guid(const uint8_t* p, const EfiGuid& guid) {
  if (load_le32(p) != guid.Data1 || load_le16(p + 4) != guid.Data2 ||
      load_le16(p + 6) != guid.Data3) {
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (p[8 + i] != guid.Data4[i]) return false;
  }
  return true;
}

void put_guid(Line& line, const uint8_t* p) {
  line.text("{").hex(load_le32(p)).text("-").hex_digits(load_le16(p + 4), 4).text("-");
  line.hex_digits(load_le16(p + 6), 4).text("-").hex_digits(p[8], 2).hex_digits(p[9], 2).text("-");
  for (int i = 10; i < 16; ++i) line.hex_digits(p[i], 2);
  line.text("}");
}

// A /chosen property, or null; `length` receives its length.
const uint8_t* chosen_property(const void* tree, int chosen, const char* name, int& length) {
  // Without /chosen the length stays 0. Otherwise fdt_getprop overwrites it, with a negative error
  // code when the property is absent, so callers must look at the pointer before trusting the
  // length.
  length = 0;
  if (chosen < 0) return nullptr;
  return static_cast<const uint8_t*>(fdt_getprop(tree, chosen, name, &length));
}

// The probe links no division routine: the map is counted by steps, up to
// one more than the most it walks.
struct MemoryMap {
  const uint8_t* start = nullptr;
  uint32_t size = 0;
  uint32_t descriptor_size = 0;
  uint32_t descriptors = 0;
  // Bytes left over after the whole descriptors; anything but 0 means that size and stride do not
  // fit together.
  uint32_t rest = 0;

  // Size 288 with stride 48 gives 6 descriptors and rest 0; size 300 gives 6 and rest 12, which
  // read_memory_map refuses. Must run again whenever size or descriptor_size changes, since
  // count() only returns the stored result.
  void count_descriptors() {
    descriptors = 0;
    rest = size;
    // A stride of 0 leaves the count at 0. The <= lets the count reach 513, so a map that is too
    // long can be told from one of exactly 512.
    while (descriptor_size != 0 && rest >= descriptor_size && descriptors <= kMaxDescriptors) {
      rest -= descriptor_size;
      ++descriptors;
    }
  }
  uint32_t count() const { return descriptors; }
  const uint8_t* descriptor(uint32_t i) const { return start + i * descriptor_size; }
};

bool runtime(const uint8_t* d) { return (load_le32(d + kAttributeHighAt) & kRuntimeHigh) != 0; }
// Pages are 4 KiB whatever the kernel uses: 0x10 pages are 0x10000 bytes.
uint64_t region_bytes(const uint8_t* d) { return load_le64(d + kPagesAt) << kPageShift; }

// The four "tavro,uefi-mmap-*" properties, rewritten from their
// placeholders to the map that the kernel sees.
bool read_memory_map(const void* tree, int chosen, MemoryMap& map) {
  int lengths[4];
  const uint8_t* start = chosen_property(tree, chosen, "tavro,uefi-mmap-start", lengths[0]);
  const uint8_t* size = chosen_property(tree, chosen, "tavro,uefi-mmap-size", lengths[1]);
  const uint8_t* desc_size = chosen_property(tree, chosen, "tavro,uefi-mmap-desc-size", lengths[2]);
  const uint8_t* desc_ver = chosen_property(tree, chosen, "tavro,uefi-mmap-desc-ver", lengths[3]);
  // The start is a u64 and the others are u32. Leaving here keeps `map` as the caller passed it,
  // whereas the later refusal leaves it filled in.
  if (start == nullptr || size == nullptr || desc_size == nullptr || desc_ver == nullptr ||
      lengths[0] != 8 || lengths[1] != 4 || lengths[2] != 4 || lengths[3] != 4) {
    Line("uefi mmap properties missing or of the wrong length");
    return false;
  }
  const uint64_t address = load_be64(start);
  map.start = at(low(address));
  map.size = load_be32(size);
  map.descriptor_size = load_be32(desc_size);
  const uint32_t version = load_be32(desc_ver);
  // Has to come after size and stride are set and before the report and the test below, which both
  // use the count.
  map.count_descriptors();
  Line("uefi mmap start=")
      .hex(low(address))
      .text(" size=0x")
      .hex_short(map.size)
      .text(" desc-size=0x")
      .hex_short(map.descriptor_size)
      .text(" desc-ver=")
      .hex_short(version)
      .text(" count=")
      .hex_short(map.count());
  // The start must fit a 32-bit pointer and be neither 0 nor all ones. The stride must cover every
  // field read here, and the descriptors must fill the map exactly, between 1 and 512 of them.
  const bool usable = high(address) == 0 && low(address) != 0 && low(address) != 0xffffffff &&
                      map.descriptor_size >= kMinDescriptorSize && version == kDescriptorVersion &&
                      map.rest == 0 && map.count() != 0 &&
                      map.count() <= kMaxDescriptors;
  if (!usable) Line("uefi mmap unusable");
  return usable;
}

// A pointer that SetVirtualAddressMap may have converted (the system
// table's configuration-table array lies in runtime memory) back to the
// physical address behind it.
uint32_t physical(const MemoryMap& map, uint32_t address) {
  // Example: a runtime region at physical 0x4f000000, virtual 0x20000000, 16 pages long, turns
  // 0x20000120 into 0x4f000120.
  for (uint32_t i = 0; i < map.count(); ++i) {
    const uint8_t* d = map.descriptor(i);
    // Only runtime regions take part, as only they are given virtual addresses.
    if (!runtime(d)) continue;
    const uint64_t virt = load_le64(d + kVirtualAt);
    // The first test keeps the subtraction from wrapping; comparing the distance also avoids
    // forming an end address that could overflow.
    if (address >= virt && address - virt < region_bytes(d)) {
      return low(load_le64(d + kPhysicalAt) + (address - virt));
    }
  }
  // No region matched: the pointer was not converted, or the map is empty, and the address is used
  // as it stands.
  return address;
}

// Finds the region that holds the probe's first byte. The report line is printed either way;
// `checked` only decides whether the result counts.
void check_kernel_region(const MemoryMap& map, uint32_t run_address, bool checked,
                         Verdict& verdict) {
  for (uint32_t i = 0; i < map.count(); ++i) {
    const uint8_t* d = map.descriptor(i);
    const uint64_t start = load_le64(d + kPhysicalAt);
    // The end is exclusive: a run address equal to start plus size belongs to the next region.
    if (run_address < start || run_address - start >= region_bytes(d)) continue;
    const uint32_t type = load_le32(d + kTypeAt);
    Line("uefi kernel-region type=")
        .hex_short(type)
        .text(" start=")
        .hex(low(start))
        .text(" pages=0x")
        .hex_short(low(load_le64(d + kPagesAt)));
    if (checked) verdict.expect(type == kEfiLoaderData, "kernel in loader data", kEfiLoaderData, type);
    return;
  }
  Line("uefi kernel-region none");
  // There is no region type to show, so the failure line carries the address that was looked for.
  if (checked) verdict.expect(false, "kernel region in the memory map", run_address, 0);
}

// Every runtime region with its virtual address: packed upwards from the
// virtual base in map order (2 MiB alignment for regions that start on
// 2 MiB and span at least that, else 64 KiB, keeping the offset within
// 64 KiB), or equal to the physical address under novamap.
void check_runtime_map(const MemoryMap& map, bool one_to_one, bool checked, Verdict& verdict) {
  // The next free virtual address. It carries over from region to region, so the expected layout
  // depends on the order of the map, and one skipped region would shift those after it.
  uint64_t base = PROBE_RUNTIME_VIRTUAL_BASE;
  uint32_t regions = 0;
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < map.count(); ++i) {
    const uint8_t* d = map.descriptor(i);
    if (!runtime(d)) continue;
    const uint64_t phys = load_le64(d + kPhysicalAt);
    const uint64_t virt = load_le64(d + kVirtualAt);
    uint64_t expected = phys;
    if (!one_to_one) {
      // Example from base 0x20000000: two pages at physical 0x4f012000 have offset 0x2000 and size
      // 0x4000. They are expected at 0x20002000 and move base to 0x20004000; the next region with
      // 64 KiB alignment then starts from 0x20010000. Both alignments are powers of two, so the
      // remainders need no division routine.
      const uint64_t offset = phys % kRegionAlign;
      const uint64_t size = region_bytes(d) + offset;
      const uint64_t align =
          phys % kLargeRegionAlign == 0 && size >= kLargeRegionAlign ? kLargeRegionAlign
                                                                     : kRegionAlign;
      // Rounds up to the alignment and leaves an aligned base alone: with 64 KiB, 0x20004000
      // becomes 0x20010000, while 0x20010000 stays.
      base = ((base - 1) | (align - 1)) + 1;
      expected = base + offset;
      base += size;
    }
    ++regions;
    if (virt != expected) ++wrong;
    // Lives for one pass of the loop, so each region's line is written before the next one starts.
    Line line("uefi runtime type=");
    line.hex_short(load_le32(d + kTypeAt)).text(" phys=").hex(low(phys));
    line.text(" virt=").hex(low(virt)).text(" pages=0x").hex_short(low(load_le64(d + kPagesAt)));
    if (virt != expected) line.text(" expected=").hex(low(expected));
  }
  Line("uefi runtime regions=")
      .hex_short(regions)
      .text(one_to_one ? " map=1:1" : " map=packed")
      .text(" wrong=")
      .hex_short(wrong);
  // Counts as one failure however many regions are wrong; the lines above show which.
  if (checked) verdict.expect(wrong == 0, "runtime virtual map", 0, wrong);
}

// The record is read as four u32 words: CPSR and control register on entry to the stub, then the
// same pair on exit.
void report_boot_mode(const uint8_t* record, bool checked, Verdict& verdict) {
  const uint32_t entry_cpsr = load_le32(record);
  const uint32_t entry_control = load_le32(record + 4);
  const uint32_t exit_cpsr = load_le32(record + 8);
  const uint32_t exit_control = load_le32(record + 12);
  const uint32_t entry_mode = entry_cpsr & CPSR_MODE_MASK;
  const uint32_t exit_mode = exit_cpsr & CPSR_MODE_MASK;
  Line("uefi boot-mode entry cpsr=")
      .hex(entry_cpsr)
      .text(" mode=")
      .text(mode_name(entry_mode))
      .text(" control=")
      .hex(entry_control)
      .text(" mmu=")
      .text(on_off(entry_control, SCTLR_M))
      .text(" exit cpsr=")
      .hex(exit_cpsr)
      .text(" mode=")
      .text(mode_name(exit_mode))
      .text(" control=")
      .hex(exit_control)
      .text(" mmu=")
      .text(on_off(exit_control, SCTLR_M));
  if (!checked) return;
  // SVC and HYP are both accepted; the failure line can show only one expected value and names
  // SVC.
  verdict.expect(entry_mode == CPSR_MODE_SVC || entry_mode == CPSR_MODE_HYP,
                 "boot-mode entry mode", CPSR_MODE_SVC, entry_mode);
  // The stub must hand over in the mode it was entered in, so SVC on entry and HYP on exit fails
  // here although each mode is allowed.
  verdict.expect(exit_mode == entry_mode, "boot-mode exit mode", entry_mode, exit_mode);
}

bool all_zero(const uint8_t* p, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Prints the whole record, then returns whether it matches the configured mode. The caller decides
// if a mismatch counts.
bool report_frame_buffer(const uint8_t* record, const ProbeConfig& config) {
  const uint8_t* colours = record + kFrameBufferColoursAt;
  const uint32_t width = load_le16(record + kFrameBufferWidthAt);
  const uint32_t height = load_le16(record + kFrameBufferHeightAt);
  const uint32_t depth = load_le16(record + kFrameBufferDepthAt);
  {
    Line line("uefi frame-buffer type=");
    line.hex_digits(record[kFrameBufferTypeAt], 2).text(" width=").dec(width);
    line.text(" height=").dec(height).text(" bpp=").dec(depth);
    line.text(" base=").hex(load_le32(record + kFrameBufferBaseAt));
    line.text(" bytes=0x").hex_short(load_le32(record + kFrameBufferBytesAt));
    line.text(" line=0x").hex_short(load_le16(record + kFrameBufferLineAt));
    line.text(" red=").dec(colours[0]).text("@").dec(colours[1]);
    line.text(" green=").dec(colours[2]).text("@").dec(colours[3]);
    line.text(" blue=").dec(colours[4]).text("@").dec(colours[5]);
    line.text(" reserved=").dec(colours[6]).text("@").dec(colours[7]);
  }
  // Red in the third byte for BGR, in the first for RGB.
  const bool bgr = config.frame_buffer_format == PROBE_PIXELS_BGR;
  // Positions are bit numbers within the 32-bit pixel, so 16 is the third byte. A configured
  // format other than BGR is compared as RGB.
  const uint32_t red_at = bgr ? 16 : 0;
  const uint32_t blue_at = bgr ? 0 : 16;
  // Type, width, height, depth and the red and blue positions decide the match. Base, byte size,
  // line length, green and the channel sizes are only reported.
  return record[kFrameBufferTypeAt] == kFrameBufferVideoType &&
         width == config.frame_buffer_width && height == config.frame_buffer_height &&
         depth == kFrameBufferDepth && colours[1] == red_at && colours[5] == blue_at;
}

// Null means that the system table did not list that table, or listed it at address 0.
struct Tables {
  const uint8_t* boot_mode = nullptr;
  const uint8_t* memreserve = nullptr;
  const uint8_t* rng_seed = nullptr;
  const uint8_t* frame_buffer = nullptr;
  const uint8_t* tpm_log = nullptr;
};

// Returns null for a GUID not listed here, and the caller then prints the GUID itself. Naming a
// table here does not make it checked; that also takes a slot in Tables and a keep() call.
const char* table_name(const uint8_t* guid) {
  if (same_guid(guid, BOOT_MODE_RECORD_GUID)) return "boot-mode";
  if (same_guid(guid, MEMRESERVE_CONFIG_TABLE_GUID)) return "memreserve";
  if (same_guid(guid, RNG_SEED_TABLE_GUID)) return "rng-seed";
  if (same_guid(guid, FRAME_BUFFER_RECORD_GUID)) return "frame-buffer";
  if (same_guid(guid, TPM_EVENT_LOG_TABLE_GUID)) return "tpm-event-log";
  if (same_guid(guid, EFI_DTB_TABLE_GUID)) return "device-tree";
  if (same_guid(guid, EFI_PROPERTIES_TABLE_GUID)) return "properties";
  if (same_guid(guid, EFI_RT_PROPERTIES_TABLE_GUID)) return "rt-properties";
  if (same_guid(guid, EFI_TCG2_FINAL_EVENTS_TABLE_GUID)) return "tcg2-final-events";
  return nullptr;
}

// The first table of each kind that the stub installs.
void keep(const uint8_t*& slot, const uint8_t* guid, const EfiGuid& wanted, uint32_t table) {
  // A later duplicate is still printed but does not replace the first. An entry with address 0
  // leaves the slot null, so a later one can still fill it.
  if (slot == nullptr && same_guid(guid, wanted)) slot = at(table);
}

// Signature, then every configuration table by name (or GUID).
bool read_system_table(uint32_t address, const MemoryMap& map, Tables& tables) {
  const uint8_t* system = at(address);
  const bool signed_ok =
      load_le32(system) == kSignatureLow && load_le32(system + 4) == kSignatureHigh;
  const uint32_t count = load_le32(system + kTableCountAt);
  const uint32_t virt = load_le32(system + kTablesAt);
  // The array is read through its physical address, since the stored pointer may already be the
  // kernel's virtual one. The report shows both.
  const uint32_t phys = physical(map, virt);
  Line("uefi system-table at=")
      .hex(address)
      .text(signed_ok ? " signature=\"IBI SYST\"" : " signature=bad")
      .text(" tables=")
      .hex_short(count)
      .text(" at=")
      .hex(virt)
      .text(" phys=")
      .hex(phys);
  // Refused only after the report line, so a bad signature or null array can still be seen in the
  // output. `tables` is left untouched.
  if (!signed_ok || phys == 0) return false;
  for (uint32_t i = 0; i < count && i < kMaxTables; ++i) {
    const uint8_t* entry = at(phys + i * kTableEntrySize);
    // Used as stored: only the pointer to the array goes through physical().
    const uint32_t table = load_le32(entry + kTableAddressAt);
    Line line("uefi table ");
    if (const char* name = table_name(entry)) {
      line.text(name);
    } else {
      put_guid(line, entry);
    }
    line.text(" at=").hex(table);
    keep(tables.boot_mode, entry, BOOT_MODE_RECORD_GUID, table);
    keep(tables.memreserve, entry, MEMRESERVE_CONFIG_TABLE_GUID, table);
    keep(tables.rng_seed, entry, RNG_SEED_TABLE_GUID, table);
    keep(tables.frame_buffer, entry, FRAME_BUFFER_RECORD_GUID, table);
    keep(tables.tpm_log, entry, TPM_EVENT_LOG_TABLE_GUID, table);
  }
  return true;
}

const char* yes_no(const void* p) { return p != nullptr ? "yes" : "no"; }

// Each table follows one pattern: if present, its contents are reported whatever was asked for; if
// absent, it counts as a failure only when its check bit is set.
void check_tables(const Tables& tables, const ProbeConfig& config, Verdict& verdict) {
  Line("uefi tables boot-mode=")
      .text(yes_no(tables.boot_mode))
      .text(" memreserve=")
      .text(yes_no(tables.memreserve))
      .text(" rng-seed=")
      .text(yes_no(tables.rng_seed))
      .text(" frame-buffer=")
      .text(yes_no(tables.frame_buffer))
      .text(" tpm-event-log=")
      .text(yes_no(tables.tpm_log));
  const bool uefi = config.wants(PROBE_CHECK_UEFI);

  // The record's contents are judged only under the UEFI check, and its absence is counted
  // separately on the next line.
  if (tables.boot_mode != nullptr) report_boot_mode(tables.boot_mode, uefi, verdict);
  if (uefi) verdict.expect(tables.boot_mode != nullptr, "boot-mode record", 1, 0);

  if (tables.memreserve != nullptr) {
    // With no reservations expected, all 16 bytes of the table must be zero, including its link to
    // further entries.
    const bool zero = all_zero(tables.memreserve, kMemreserveSize);
    Line("uefi memreserve ").text(zero ? "empty" : "not empty");
    if (uefi) verdict.expect(zero, "memreserve table empty", 0, 1);
  } else if (uefi) {
    verdict.expect(false, "memreserve table", 1, 0);
  }

  if (tables.rng_seed != nullptr) {
    // The first word is the number of seed bytes. The seed itself is neither read nor printed.
    const uint32_t seed = load_le32(tables.rng_seed);
    Line("uefi rng-seed bytes=").dec(seed);
    if (config.wants(PROBE_CHECK_RNG_SEED)) {
      verdict.expect(seed == config.rng_seed_size, "rng seed bytes", config.rng_seed_size, seed);
    }
  } else if (config.wants(PROBE_CHECK_RNG_SEED)) {
    verdict.expect(false, "rng seed table", 1, 0);
  }

  if (tables.frame_buffer != nullptr) {
    const bool matches = report_frame_buffer(tables.frame_buffer, config);
    if (config.wants(PROBE_CHECK_FRAME_BUFFER)) {
      // The failure line shows the widths whichever field differed, so both numbers can be equal,
      // for example 00000320 twice when only the height is wrong. The frame-buffer line above has
      // the rest.
      verdict.expect(matches, "frame-buffer record", config.frame_buffer_width,
                     load_le16(tables.frame_buffer + kFrameBufferWidthAt));
    }
  } else if (config.wants(PROBE_CHECK_FRAME_BUFFER)) {
    verdict.expect(false, "frame-buffer record", 1, 0);
  }

  if (tables.tpm_log != nullptr) {
    // Layout read here: log size at 0, size of the final events at 4, format byte at 8.
    const uint32_t size = load_le32(tables.tpm_log);
    const uint32_t format = tables.tpm_log[kTpmLogFormatAt];
    Line("uefi tpm-event-log size=0x")
        .hex_short(size)
        .text(" final=0x")
        .hex_short(load_le32(tables.tpm_log + 4))
        .text(" format=")
        .hex_short(format);
    if (config.wants(PROBE_CHECK_TPM_LOG)) {
      verdict.expect(format == config.tpm_log_format, "tpm event-log format",
                     config.tpm_log_format, format);
      // Any size but 0 will do, as the length of the log depends on the firmware.
      verdict.expect(size != 0, "tpm event-log size", 1, 0);
    }
  } else if (config.wants(PROBE_CHECK_TPM_LOG)) {
    verdict.expect(false, "tpm event-log table", 1, 0);
  }
}

// "tavro,initrd-start" and "tavro,initrd-end": the first byte of the disk
// and the first byte after it, each a big-endian u64.
void check_initrd(const void* tree, int chosen, const ProbeConfig& config, Verdict& verdict) {
  int start_length = 0;
  int end_length = 0;
  const uint8_t* start = chosen_property(tree, chosen, "tavro,initrd-start", start_length);
  const uint8_t* end = chosen_property(tree, chosen, "tavro,initrd-end", end_length);
  // Only when both properties are absent is there no initrd. One without the other is reported as
  // incomplete below, and it also fails the no-initrd check.
  if (start == nullptr && end == nullptr) {
    Line("initrd none");
    if (config.wants(PROBE_CHECK_INITRD)) verdict.expect(false, "initrd properties", 1, 0);
    return;
  }
  if (config.wants(PROBE_CHECK_NO_INITRD)) verdict.expect(false, "no initrd properties", 0, 1);
  if (start == nullptr || end == nullptr || start_length != 8 || end_length != 8) {
    Line("initrd properties incomplete");
    if (config.wants(PROBE_CHECK_INITRD)) verdict.expect(false, "initrd properties", 8, 0);
    return;
  }
  const uint64_t first = load_be64(start);
  const uint64_t limit = load_be64(end);
  // Both addresses must fit 32 bits and the end may not precede the start. Equal addresses pass
  // and give size 0.
  const bool sane = high(first) == 0 && high(limit) == 0 && limit >= first;
  const uint32_t size = sane ? low(limit - first) : 0;
  // Memory is read only when the bounds make sense. The CRC is reported even when no initrd check
  // is set.
  const uint32_t crc = sane ? crc32(at(low(first)), size) : 0;
  Line("initrd start=")
      .hex(low(first))
      .text(" end=")
      .hex(low(limit))
      .text(" size=0x")
      .hex_short(size)
      .text(" crc=")
      .hex(crc);
  if (!config.wants(PROBE_CHECK_INITRD)) return;
  // Bad bounds also leave size and CRC at 0, so they can count as up to three failures.
  verdict.expect(sane, "initrd bounds", low(first), low(limit));
  verdict.expect(size == config.initrd_size, "initrd size", config.initrd_size, size);
  verdict.expect(crc == config.initrd_crc, "initrd crc", config.initrd_crc, crc);
}

}  // namespace

// Order matters: the initrd comes first because it needs no UEFI, and the memory map comes before
// the system table because finding the table array may need the map to turn a virtual pointer
// back.
void check_uefi_handover(const void* tree, const EntryState& entry, const ProbeConfig& config,
                         Verdict& verdict) {
  const bool wanted = (config.checks & kTreeChecks) != 0;
  if (fdt_check_header(tree) != 0) {
    // A boot without a usable tree is a failure only if a requested check depends on one. Asking
    // for no initrd does not.
    verdict.expect(!wanted && !config.wants(PROBE_CHECK_INITRD), "usable device tree", 0, 1);
    return;
  }
  // Negative when the node is missing; chosen_property then returns null for each name, so every
  // property counts as absent.
  const int chosen = fdt_path_offset(tree, "/chosen");
  check_initrd(tree, chosen, config, verdict);

  int length = 0;
  const uint8_t* system = chosen_property(tree, chosen, "tavro,uefi-system-table", length);
  if (system == nullptr || length != 8) {
    Line("uefi none");
    // The length shown is 0 without /chosen. For a missing property it is libfdt's negative code
    // as unsigned, so "not found" (-1) prints as ffffffff.
    verdict.expect(!wanted, "uefi system-table property", 8, static_cast<uint32_t>(length));
    return;
  }
  const bool uefi = config.wants(PROBE_CHECK_UEFI);
  // A negative libfdt error turns into a large unsigned number and so fails the test for zero.
  const uint32_t reservations = static_cast<uint32_t>(fdt_num_mem_rsv(tree));
  if (uefi) verdict.expect(reservations == 0, "no memory reservations", 0, reservations);

  MemoryMap map;
  const bool map_ok = read_memory_map(tree, chosen, map);
  if (uefi) verdict.expect(map_ok, "uefi memory map", 1, 0);
  // A refused map may still hold the values that were read. Emptying it gives the walks below
  // nothing to follow and makes physical() return its argument unchanged.
  if (!map_ok) map = MemoryMap{};
  check_kernel_region(map, entry.run_address, uefi && map_ok, verdict);
  // PROBE_CHECK_NOVAMAP only selects the 1:1 rule; the result counts only when PROBE_CHECK_UEFI is
  // set too. An unusable map has already been counted once, so it is not counted again here.
  check_runtime_map(map, config.wants(PROBE_CHECK_NOVAMAP), uefi && map_ok, verdict);

  const uint64_t address = load_be64(system);
  Tables tables;
  // An address above 4 GiB is refused before anything is read through it. The table pointers then
  // stay null, and check_tables counts each requested one as missing.
  const bool system_ok = high(address) == 0 && read_system_table(low(address), map, tables);
  if (wanted) verdict.expect(system_ok, "uefi system table", 1, 0);
  check_tables(tables, config, verdict);
}

}  // namespace probe
