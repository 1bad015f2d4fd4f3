// The TCG structures lie wherever the firmware put them, at any alignment,
// and are read byte by byte. Addresses are physical and 32-bit; sums over
// sizes that the log declares are taken in 64 bits, and nothing is read
// that would reach past the end of the 32-bit address space.

#include "uefi/tpm/event_log.h"

#include "tavro/string.h"
#include "uefi/firmware/little_endian.h"
#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"
#include "uefi/tables/configuration_table.h"

namespace {

constexpr uint64_t ADDRESS_SPACE_END = uint64_t{1} << 32;
constexpr uint64_t TABLE_SIZE_MAX = 0xffffffff;

// TCG_PCR_EVENT: the TCG 1.2 event, also the first event of a crypto-agile log.
constexpr uint32_t PCR_EVENT_PCR_INDEX = 0;
constexpr uint32_t PCR_EVENT_EVENT_TYPE = 4;
constexpr uint32_t PCR_EVENT_DIGEST = 8;
constexpr uint32_t PCR_EVENT_DIGEST_SIZE = 20;
constexpr uint32_t PCR_EVENT_EVENT_SIZE = 28;
constexpr uint32_t PCR_EVENT_DATA = 32;

// TCG_EfiSpecIdEventStruct, offsets within the first event's data.
constexpr uint32_t SPEC_ID_SIGNATURE = 0;
constexpr uint32_t SPEC_ID_ALGORITHM_COUNT = 24;
constexpr uint32_t SPEC_ID_DIGEST_SIZES = 28;
constexpr uint32_t DIGEST_SIZES_ENTRY = 4;  // u16 algorithmId, u16 digestSize
constexpr uint32_t ENTRY_DIGEST_SIZE = 2;
constexpr char SPEC_ID_EVENT03[] = "Spec ID Event03";  // its NUL is part of the signature
constexpr uint32_t SPEC_ID_SIGNATURE_SIZE = sizeof(SPEC_ID_EVENT03);
static_assert(SPEC_ID_SIGNATURE_SIZE == 16);

// TCG_PCR_EVENT2: the crypto-agile event.
constexpr uint32_t PCR_EVENT2_EVENT_TYPE = 4;
constexpr uint32_t PCR_EVENT2_DIGEST_COUNT = 8;
constexpr uint32_t PCR_EVENT2_DIGESTS = 12;
constexpr uint32_t DIGEST_HASH_ALG_SIZE = 2;
constexpr uint32_t EVENT_SIZE_SIZE = 4;

constexpr uint32_t EV_NO_ACTION = 3;

// EFI_TCG2_FINAL_EVENTS_TABLE.
constexpr uint32_t FINAL_EVENTS_NUMBER_OF_EVENTS = 8;
constexpr uint32_t FINAL_EVENTS_FIRST = 16;

const uint8_t* at(uint64_t address) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// Whether length bytes from the address stay inside the 32-bit address space.
bool fits(uint64_t address, uint64_t length) {
  return address <= ADDRESS_SPACE_END && length <= ADDRESS_SPACE_END - address;
}

// The digest sizes of a valid "Spec ID Event03" header; digest_sizes null
// when the log has none.
struct SpecIdHeader {
  const uint8_t* digest_sizes;
  uint32_t algorithm_count;
};

// The header's own EventSize bounds its digestSizes table, and when the log
// has a last entry after it, the header must end at or before that entry.
SpecIdHeader read_spec_id_header(uint64_t log, uint64_t last_entry) {
  constexpr SpecIdHeader none{nullptr, 0};
  if (!fits(log, PCR_EVENT_DATA)) return none;
  const uint8_t* event = at(log);
  if (load_le32(event + PCR_EVENT_PCR_INDEX) != 0) return none;
  if (load_le32(event + PCR_EVENT_EVENT_TYPE) != EV_NO_ACTION) return none;
  for (uint32_t i = 0; i < PCR_EVENT_DIGEST_SIZE; ++i) {
    if (event[PCR_EVENT_DIGEST + i] != 0) return none;
  }
  const uint64_t data_size = load_le32(event + PCR_EVENT_EVENT_SIZE);
  const uint64_t limit = last_entry > log ? last_entry - log : ADDRESS_SPACE_END - log;
  if (PCR_EVENT_DATA + data_size > limit) return none;
  if (data_size < SPEC_ID_DIGEST_SIZES) return none;

  const uint8_t* data = event + PCR_EVENT_DATA;
  if (TAVRO_LIBC(memcmp)(data + SPEC_ID_SIGNATURE, SPEC_ID_EVENT03, SPEC_ID_SIGNATURE_SIZE) != 0) {
    return none;
  }
  const uint32_t count = load_le32(data + SPEC_ID_ALGORITHM_COUNT);
  if (count == 0) return none;
  if (SPEC_ID_DIGEST_SIZES + uint64_t{count} * DIGEST_SIZES_ENTRY > data_size) return none;
  return SpecIdHeader{data + SPEC_ID_DIGEST_SIZES, count};
}

// The digestSize of the header's first entry for the algorithm, or -1.
int32_t digest_size(const SpecIdHeader& header, uint32_t algorithm) {
  for (uint32_t i = 0; i < header.algorithm_count; ++i) {
    const uint8_t* entry = header.digest_sizes + uint64_t{i} * DIGEST_SIZES_ENTRY;
    if (load_le16(entry) == algorithm) {
      return static_cast<int32_t>(load_le16(entry + ENTRY_DIGEST_SIZE));
    }
  }
  return -1;
}

// The size of the crypto-agile event at the address, or 0 when it is not
// one that the header describes (and for an empty event of type 0).
uint64_t event2_size(const SpecIdHeader& header, uint64_t event) {
  if (header.digest_sizes == nullptr) return 0;
  if (!fits(event, PCR_EVENT2_DIGESTS)) return 0;
  if (load_le32(at(event) + PCR_EVENT2_DIGEST_COUNT) != header.algorithm_count) return 0;
  uint64_t offset = PCR_EVENT2_DIGESTS;
  for (uint32_t i = 0; i < header.algorithm_count; ++i) {
    if (!fits(event, offset + DIGEST_HASH_ALG_SIZE)) return 0;
    const int32_t size = digest_size(header, load_le16(at(event + offset)));
    if (size < 0) return 0;
    offset += DIGEST_HASH_ALG_SIZE + static_cast<uint32_t>(size);
  }
  if (!fits(event, offset + EVENT_SIZE_SIZE)) return 0;
  const uint32_t event_size = load_le32(at(event + offset));
  if (event_size == 0 && load_le32(at(event) + PCR_EVENT2_EVENT_TYPE) == 0) return 0;
  const uint64_t size = offset + EVENT_SIZE_SIZE + event_size;
  if (!fits(event, size)) return 0;
  return size;
}

// The bytes of the events that the final-events table holds, summed until
// the first event that the header does not describe.
uint32_t final_events_size(const SpecIdHeader& header) {
  const void* table = find_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
  if (table == nullptr) return 0;
  const uint64_t address = reinterpret_cast<uintptr_t>(table);
  if (!fits(address, FINAL_EVENTS_FIRST)) return 0;
  // Only the low word of the u64 counts, as a signed number: no pass when it
  // is 0 or negative.
  const auto passes = static_cast<int32_t>(load_le32(at(address) + FINAL_EVENTS_NUMBER_OF_EVENTS));
  uint64_t sum = 0;
  for (int32_t i = 0; i < passes; ++i) {
    // Every later pass would meet the same event again: stop at it.
    const uint64_t size = event2_size(header, address + FINAL_EVENTS_FIRST + sum);
    if (size == 0) break;
    sum += size;
  }
  // Each event ended inside the 32-bit address space, so the sum fits.
  return static_cast<uint32_t>(sum);
}

}  // namespace

void install_tpm_event_log() {
  EfiTcg2Protocol* tcg2 = nullptr;
  if (locate_protocol(&EFI_TCG2_PROTOCOL_GUID, reinterpret_cast<void**>(&tcg2)) != EFI_SUCCESS) {
    return;
  }
  EfiTcg2EventLogFormat format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  EfiPhysicalAddress location = 0;
  EfiPhysicalAddress last_entry = 0;
  EfiBoolean truncated = 0;
  EfiStatus status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
  if (status != EFI_SUCCESS || static_cast<uint32_t>(location) == 0) {
    format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
    location = 0;
    last_entry = 0;
    status = tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated);
    if (status != EFI_SUCCESS || static_cast<uint32_t>(location) == 0) return;
  }
  const uint64_t log = static_cast<uint32_t>(location);
  const uint64_t last = static_cast<uint32_t>(last_entry);
  // A last entry below the start describes no log that could be copied.
  if (last != 0 && last < log) return;

  SpecIdHeader header{nullptr, 0};
  if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) header = read_spec_id_header(log, last);

  uint64_t size = 0;
  if (last != 0) {
    if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) {
      if (!fits(last, PCR_EVENT_DATA)) return;
      size = last - log + PCR_EVENT_DATA + load_le32(at(last) + PCR_EVENT_EVENT_SIZE);
    } else {
      // Without a size for it, the copy ends where the last event begins.
      size = last - log + event2_size(header, last);
    }
    if (!fits(log, size)) return;
  }
  if (size + TPM_LOG_TABLE_OVERHEAD > TABLE_SIZE_MAX) return;

  void* pool = nullptr;
  const EfiUintn table_size = static_cast<EfiUintn>(size + TPM_LOG_TABLE_OVERHEAD);
  if (boot_services()->AllocatePool(EfiLoaderData, table_size, &pool) != EFI_SUCCESS) {
    log_message(log_error "ERROR: Unable to allocate memory for event log\n");
    return;
  }
  const uint32_t final_size =
      format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? final_events_size(header) : 0;

  uint8_t* table = static_cast<uint8_t*>(pool);
  TAVRO_LIBC(memset)(table, 0, table_size);
  store_le32(table + TPM_LOG_TABLE_SIZE, static_cast<uint32_t>(size));
  store_le32(table + TPM_LOG_TABLE_FINAL_EVENTS_SIZE, final_size);
  table[TPM_LOG_TABLE_FORMAT] = static_cast<uint8_t>(format);
  TAVRO_LIBC(memcpy)(table + TPM_LOG_TABLE_LOG, at(log), static_cast<size_t>(size));
  if (boot_services()->InstallConfigurationTable(&TPM_EVENT_LOG_TABLE_GUID, table) != EFI_SUCCESS) {
    boot_services()->FreePool(table);
  }
}
