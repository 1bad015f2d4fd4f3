// install_tpm_event_log over any log and final-events table, compared with
// a model of the rules: the table installed must hold the size, the final
// events' size, the format and the bytes that the model finds, in a pool
// block of exactly its size, and nothing else may stay held.
//
// The firmware is honest about its memory: the log and the table lie at
// odd addresses with poisoned guards beyond everything that the rules
// read (the input's bytes, then zeros where the model reads further), so a
// read that the rules do not make is a sanitizer error.
//
// Input: a flags byte, the last-entry offset, the log's length and the
// table's length, then the log bytes and the table bytes.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "fuzz/uefi/fuzz_check.h"
#include "fuzz/uefi/fuzz_input.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/testing/asan.h"
#include "uefi/testing/fake_firmware.h"
#include "uefi/tpm/event_log.h"

namespace {

constexpr uint64_t ADDRESS_SPACE_END = uint64_t{1} << 32;
// What the firmware's memory may hold around one log: beyond it the model
// gives up on the input.
constexpr size_t REACH_MAX = 1 << 20;
constexpr size_t GUARD = 64;
constexpr uint32_t HEADER_ALGORITHMS_MAX = 1024;

constexpr uint8_t FORMAT_2_FAILS = 1;
constexpr uint8_t FORMAT_2_NO_LOCATION = 2;
constexpr uint8_t FORMAT_1_OFFERED = 4;
constexpr uint8_t NO_LAST_ENTRY = 8;
constexpr uint8_t LAST_BELOW_LOG = 16;
constexpr uint8_t FINAL_EVENTS = 32;
constexpr uint8_t ALLOCATION_FAILS = 64;
constexpr uint8_t INSTALL_FAILS = 128;

bool fits(uint64_t address, uint64_t length) {
  return address <= ADDRESS_SPACE_END && length <= ADDRESS_SPACE_END - address;
}

// The firmware's memory for one region: where it lies is known before
// the model decides how much of it is readable.
class Arena {
 public:
  explicit Arena(fake::FakeFirmware& fw) : base_(static_cast<uint8_t*>(fw.firmware_memory(SIZE))) {
    ASAN_POISON_MEMORY_REGION(base_, SIZE);
  }
  // An address 1 or 3 above a multiple of 4, far enough in to have a
  // guard before it.
  uint8_t* start(unsigned odd) const { return base_ + GUARD + odd; }
  uint64_t address(unsigned odd) const { return reinterpret_cast<uintptr_t>(start(odd)); }
  // The bytes, then zeros up to reach, with nothing readable around them.
  void fill(unsigned odd, const uint8_t* bytes, size_t size, size_t reach) {
    uint8_t* p = start(odd);
    ASAN_UNPOISON_MEMORY_REGION(p, reach);
    memset(p, 0, reach);
    if (size != 0) memcpy(p, bytes, size);
  }
  static constexpr size_t SIZE = REACH_MAX + 2 * GUARD + 8;

 private:
  uint8_t* base_;
};

// Input bytes at an address, zeros after them; remembers how far it was read.
struct Region {
  uint64_t address;
  const uint8_t* bytes;
  size_t size;
  uint64_t reach = 0;
  uint32_t u8(uint64_t offset) {
    if (offset + 1 > reach) reach = offset + 1;
    return offset < size ? bytes[offset] : 0;
  }
  uint32_t le16(uint64_t offset) { return u8(offset) | u8(offset + 1) << 8; }
  uint32_t le32(uint64_t offset) { return le16(offset) | le16(offset + 2) << 16; }
};

struct Header {
  bool valid = false;
  uint64_t table = 0;  // offset of digestSizes in the log
  uint32_t count = 0;
};

// The "Spec ID Event03" header, bounded by its own EventSize and, when
// the log has a last entry after it, by that entry.
Header read_header(Region& log, uint64_t last) {
  Header none;
  if (!fits(log.address, 32)) return none;
  if (log.le32(0) != 0 || log.le32(4) != 3) return none;
  for (unsigned i = 0; i < 20; ++i) {
    if (log.u8(8 + i) != 0) return none;
  }
  const uint64_t data_size = log.le32(28);
  const uint64_t limit = last > log.address ? last - log.address : ADDRESS_SPACE_END - log.address;
  if (32 + data_size > limit || data_size < 28) return none;
  static const char SIGNATURE[16] = "Spec ID Event03";
  for (unsigned i = 0; i < 16; ++i) {
    if (log.u8(32 + i) != static_cast<uint8_t>(SIGNATURE[i])) return none;
  }
  const uint32_t count = log.le32(56);
  if (count == 0 || 28 + uint64_t{count} * 4 > data_size) return none;
  return Header{true, 60, count};
}

// The size of the crypto-agile event at offset v of the region, 0 when it
// has none under the header.
uint64_t event_size(Region& log, const Header& h, Region& r, uint64_t v) {
  if (!h.valid) return 0;
  const uint64_t address = r.address + v;
  if (!fits(address, 12) || r.le32(v + 8) != h.count) return 0;
  uint64_t offset = 12;
  for (uint32_t i = 0; i < h.count; ++i) {
    if (!fits(address, offset + 2)) return 0;
    const uint32_t algorithm = r.le16(v + offset);
    int64_t size = -1;
    for (uint32_t j = 0; j < h.count && size < 0; ++j) {
      if (log.le16(h.table + 4 * j) == algorithm) size = log.le16(h.table + 4 * j + 2);
    }
    if (size < 0) return 0;
    offset += 2 + static_cast<uint64_t>(size);
  }
  if (!fits(address, offset + 4)) return 0;
  const uint32_t data = r.le32(v + offset);
  if (data == 0 && r.le32(v + 4) == 0) return 0;
  const uint64_t size = offset + 4 + data;
  return fits(address, size) ? size : 0;
}

struct Expected {
  bool installed = false;
  bool allocation = false;  // the table's allocation is asked for
  uint32_t format = 0;
  uint64_t size = 0;
  uint32_t final_size = 0;
};

Expected model(Region& log, Region* final_table, uint8_t flags, uint64_t last) {
  Expected e;
  const bool format_2 = (flags & (FORMAT_2_FAILS | FORMAT_2_NO_LOCATION)) == 0;
  if (!format_2 && (flags & FORMAT_1_OFFERED) == 0) return e;
  e.format = format_2 ? EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 : EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
  if (last != 0 && last < log.address) return e;
  Header header;
  if (format_2) header = read_header(log, last);
  if (header.count > HEADER_ALGORITHMS_MAX) return e;  // caller skips such an input
  if (last != 0) {
    const uint64_t t = last - log.address;
    if (!format_2) {
      if (!fits(last, 32)) return e;
      e.size = t + 32 + log.le32(t + 28);
    } else {
      e.size = t + event_size(log, header, log, t);
    }
    if (!fits(log.address, e.size)) return e;
  }
  if (e.size + 12 > 0xffffffff) return e;
  e.allocation = true;
  if (flags & ALLOCATION_FAILS) return e;
  if (format_2 && final_table != nullptr && fits(final_table->address, 16)) {
    const int32_t passes = static_cast<int32_t>(final_table->le32(8));
    uint64_t sum = 0;
    for (int32_t i = 0; i < passes; ++i) {
      const uint64_t size = event_size(log, header, *final_table, 16 + sum);
      if (size == 0) break;
      sum += size;
    }
    e.final_size = static_cast<uint32_t>(sum);
  }
  if (e.size > log.reach) log.reach = e.size;  // the copy
  e.installed = (flags & INSTALL_FAILS) == 0;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boot_options = BootOptions{};
  fake::FakeFirmware fw;
  Arena log_memory(fw);
  Arena table_memory(fw);
  FuzzInput in(data, size);
  const uint8_t flags = in.u8();
  const uint32_t last_offset = in.u16();
  const uint16_t log_choice = in.u16();
  const uint16_t table_choice = in.u16();
  const size_t log_size = log_choice % (in.rest_size() + 1);
  const size_t table_size = table_choice % (in.rest_size() - log_size + 1);
  const uint8_t* log_bytes = in.rest();
  const uint8_t* table_bytes = log_bytes + log_size;

  Region log{log_memory.address(1), log_bytes, log_size};
  Region table{table_memory.address(3), table_bytes, table_size};
  uint64_t last = log.address + last_offset % (log_size + 1);
  if (flags & NO_LAST_ENTRY) last = 0;
  if (flags & LAST_BELOW_LOG) last = log.address - 1 - last_offset % GUARD;

  // A first pass finds how far the rules read, a large size's allocation
  // fails so that no copy is made that the memory here could not hold.
  uint8_t run_flags = flags;
  Expected expected = model(log, (flags & FINAL_EVENTS) ? &table : nullptr, run_flags, last);
  if (expected.allocation && expected.size > REACH_MAX) {
    run_flags |= ALLOCATION_FAILS;
    log.reach = table.reach = 0;
    expected = model(log, (flags & FINAL_EVENTS) ? &table : nullptr, run_flags, last);
  }
  if (log.reach > REACH_MAX || table.reach > REACH_MAX) return 0;
  Region header_only{log.address, log_bytes, log_size};
  if (read_header(header_only, last).count > HEADER_ALGORITHMS_MAX) return 0;
  log_memory.fill(1, log_bytes, log_size, log.reach > log_size ? log.reach : log_size);
  table_memory.fill(3, table_bytes, table_size, table.reach > table_size ? table.reach : table_size);

  std::map<uint32_t, fake::EventLog> logs;
  const fake::EventLog offered{EFI_SUCCESS, log.address, last};
  logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] =
      flags & FORMAT_2_FAILS          ? fake::EventLog{EFI_UNSUPPORTED, 0, 0}
      : flags & FORMAT_2_NO_LOCATION ? fake::EventLog{EFI_SUCCESS, 0, 0}
                                      : offered;
  if (flags & FORMAT_1_OFFERED) logs[EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2] = offered;
  fw.add_tcg2(logs);
  if (flags & FINAL_EVENTS) {
    fw.add_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table_memory.start(3));
  }
  if (run_flags & ALLOCATION_FAILS) fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES);
  if (flags & INSTALL_FAILS) fw.fail("InstallConfigurationTable", EFI_OUT_OF_RESOURCES);

  install_tpm_event_log();

  const bool allocation_failed = expected.allocation && (run_flags & ALLOCATION_FAILS);
  CHECK((fw.console_utf8().find("Unable to allocate memory for event log") != std::string::npos) ==
        allocation_failed);
  uint8_t* installed = static_cast<uint8_t*>(fw.configuration_table(TPM_EVENT_LOG_TABLE_GUID));
  if (!expected.installed) {
    CHECK(installed == nullptr && fw.holdings().empty());
    return 0;
  }
  CHECK(installed != nullptr && fw.pool_blocks().size() == 1);
  const fake::PoolBlock& block = fw.pool_blocks().at(installed);
  CHECK(block.type == EfiLoaderData && block.size == expected.size + TPM_LOG_TABLE_OVERHEAD);
  uint32_t stored_size, stored_final_size;
  memcpy(&stored_size, installed + TPM_LOG_TABLE_SIZE, 4);
  memcpy(&stored_final_size, installed + TPM_LOG_TABLE_FINAL_EVENTS_SIZE, 4);
  CHECK(stored_size == expected.size && stored_final_size == expected.final_size);
  CHECK(installed[TPM_LOG_TABLE_FORMAT] == expected.format);
  CHECK(memcmp(installed + TPM_LOG_TABLE_LOG, log_memory.start(1), expected.size) == 0);
  for (size_t i = TPM_LOG_TABLE_LOG + expected.size; i < block.size; ++i) {
    CHECK(installed[i] == 0);
  }
  return 0;
}
