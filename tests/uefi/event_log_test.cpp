// The TPM event log table on the fake firmware. Logs and final-events tables
// lie at odd addresses between poisoned guards, so a misaligned or
// out-of-bounds read is caught by the sanitizers.

#include "uefi/tpm/event_log.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uefi/cmdline/boot_options.h"
#include "uefi/testing/asan.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t TPM_ALG_SHA1 = 0x0004;
constexpr uint16_t TPM_ALG_SHA256 = 0x000B;
constexpr uint16_t TPM_ALG_SM3_256 = 0x0012;
constexpr uint32_t EV_POST_CODE = 0x1;
constexpr uint32_t EV_SEPARATOR = 0x4;
constexpr uint32_t EV_EFI_VARIABLE_DRIVER_CONFIG = 0x80000001;

struct Algorithm {
  uint16_t id;
  uint16_t digest_size;
};
const std::vector<Algorithm> SHA256_SHA1 = {{TPM_ALG_SHA256, 32}, {TPM_ALG_SHA1, 20}};

void put16(Bytes& b, uint32_t v) {
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<uint8_t>(v >> 8 * i));
}
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> 8 * i));
}
void put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> 8 * i));
}
void set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> 8 * i);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
Bytes filler(size_t n, uint8_t first) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(first + i));
  return b;
}

// TCG_PCR_EVENT: PCR index, type, SHA-1 digest, size, data.
Bytes pcr_event(uint32_t type, size_t data_size) {
  Bytes e;
  put32(e, 0);
  put32(e, type);
  append(e, filler(20, 0x40));
  put32(e, static_cast<uint32_t>(data_size));
  append(e, filler(data_size, 0x80));
  return e;
}

// The "Spec ID Event03" header that opens a crypto-agile log.
Bytes spec_id_event(const std::vector<Algorithm>& algorithms) {
  Bytes data;
  const char signature[16] = "Spec ID Event03";
  data.insert(data.end(), signature, signature + 16);
  put32(data, 0);                   // platformClass
  append(data, Bytes{0, 2, 0, 1});  // specVersionMinor, Major, errata, uintnSize
  put32(data, static_cast<uint32_t>(algorithms.size()));
  for (const Algorithm& a : algorithms) {
    put16(data, a.id);
    put16(data, a.digest_size);
  }
  data.push_back(0);  // vendorInfoSize
  Bytes e;
  put32(e, 0);
  put32(e, 3);  // EV_NO_ACTION
  append(e, Bytes(20, 0));
  put32(e, static_cast<uint32_t>(data.size()));
  append(e, data);
  return e;
}

// TCG_PCR_EVENT2 with one digest per algorithm given.
Bytes pcr_event2(uint32_t type, const std::vector<Algorithm>& digests, size_t data_size,
                 uint32_t pcr = 0) {
  Bytes e;
  put32(e, pcr);
  put32(e, type);
  put32(e, static_cast<uint32_t>(digests.size()));
  for (const Algorithm& d : digests) {
    put16(e, d.id);
    append(e, filler(d.digest_size, 0xD0));
  }
  put32(e, static_cast<uint32_t>(data_size));
  append(e, filler(data_size, 0x60));
  return e;
}

struct Log {
  Bytes bytes;
  std::vector<size_t> starts;
  Log& add(const Bytes& event) {
    starts.push_back(bytes.size());
    append(bytes, event);
    return *this;
  }
  size_t last() const { return starts.back(); }
};

// Odd sizes throughout, so that most fields of the later events lie at
// addresses that are not multiples of 4.
Log crypto_agile_log(const Bytes& last_event) {
  Log log;
  log.add(spec_id_event(SHA256_SHA1))
      .add(pcr_event2(EV_POST_CODE, SHA256_SHA1, 5))
      .add(pcr_event2(EV_EFI_VARIABLE_DRIVER_CONFIG, SHA256_SHA1, 7, 7))
      .add(last_event);
  return log;
}

Bytes final_events_table(uint64_t number_of_events, const std::vector<Bytes>& events) {
  Bytes t;
  put64(t, 1);  // Version
  put64(t, number_of_events);
  for (const Bytes& e : events) append(t, e);
  return t;
}

// Three valid events, then one whose algorithm the header does not list.
std::vector<Bytes> final_events() {
  return {pcr_event2(EV_POST_CODE, SHA256_SHA1, 3), pcr_event2(EV_SEPARATOR, SHA256_SHA1, 4, 1),
          pcr_event2(EV_POST_CODE, SHA256_SHA1, 9, 2),
          pcr_event2(EV_POST_CODE, {{TPM_ALG_SM3_256, 32}, {TPM_ALG_SHA1, 20}}, 1)};
}
constexpr uint32_t FIRST_THREE_FINAL_EVENTS = (12 + 34 + 22 + 4) * 3 + 3 + 4 + 9;

struct Installed {
  uint32_t size;
  uint32_t final_size;
  uint8_t format;
  Bytes log;
};

// A fake firmware with helpers to offer logs and tables and to read back
// what the stub installed.
class Firmware {
 public:
  // Copies the bytes to an address 1 above a multiple of 8, between
  // poisoned guards.
  uint64_t place(const Bytes& bytes) {
    constexpr size_t GUARD = 64;
    uint8_t* base = static_cast<uint8_t*>(fake.firmware_memory(GUARD + 1 + bytes.size() + GUARD));
    uint8_t* at = base + GUARD + 1;
    memcpy(at, bytes.data(), bytes.size());
    ASAN_POISON_MEMORY_REGION(base, GUARD);
    ASAN_POISON_MEMORY_REGION(at + bytes.size(), GUARD);
    return reinterpret_cast<uintptr_t>(at);
  }

  // The log at L, its last entry at L + the last start (or as given).
  uint64_t offer(EfiTcg2EventLogFormat format, const Log& log, std::optional<int64_t> last = {}) {
    const uint64_t location = place(log.bytes);
    const uint64_t last_entry = last ? location + *last : location + log.last();
    fake.add_tcg2({{format, fake::EventLog{EFI_SUCCESS, location, last_entry}}});
    return location;
  }

  void offer_final_events(uint64_t number_of_events, const std::vector<Bytes>& events) {
    const uint64_t table = place(final_events_table(number_of_events, events));
    fake.add_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(table)));
  }

  // The installed table, after checking its allocation and its zero tail.
  std::optional<Installed> installed() {
    uint8_t* t = static_cast<uint8_t*>(fake.configuration_table(TPM_EVENT_LOG_TABLE_GUID));
    if (t == nullptr) return std::nullopt;
    Installed in;
    memcpy(&in.size, t + TPM_LOG_TABLE_SIZE, 4);
    memcpy(&in.final_size, t + TPM_LOG_TABLE_FINAL_EVENTS_SIZE, 4);
    in.format = t[TPM_LOG_TABLE_FORMAT];
    in.log.assign(t + TPM_LOG_TABLE_LOG, t + TPM_LOG_TABLE_LOG + in.size);
    const fake::PoolBlock& block = fake.pool_blocks().at(t);
    EXPECT_EQ(block.type, EfiLoaderData);
    EXPECT_EQ(block.size, in.size + 12u);
    EXPECT_EQ(Bytes(t + TPM_LOG_TABLE_LOG + in.size, t + block.size), Bytes(3, 0));
    return in;
  }

  // Nothing installed, held or printed.
  void expect_nothing() {
    EXPECT_EQ(fake.configuration_table(TPM_EVENT_LOG_TABLE_GUID), nullptr);
    EXPECT_EQ(fake.holdings(), "");
    EXPECT_EQ(fake.console_utf8(), "");
  }

  fake::FakeFirmware fake;
};

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override { boot_options = BootOptions{}; }
  void TearDown() override { boot_options = BootOptions{}; }
};

TEST_F(EventLogTest, CryptoAgileLogWithFinalEvents) {
  Firmware fw;
  const Log log = crypto_agile_log(pcr_event2(EV_SEPARATOR, SHA256_SHA1, 1));
  fw.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log);
  fw.offer_final_events(10, final_events());

  install_tpm_event_log();
  const auto table = fw.installed();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->format, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2);
  EXPECT_EQ(table->size, log.bytes.size());
  EXPECT_EQ(table->log, log.bytes);
  EXPECT_EQ(table->final_size, FIRST_THREE_FINAL_EVENTS);
  EXPECT_EQ(fw.fake.calls("Tcg2.GetEventLog"), 1u);
  EXPECT_EQ(fw.fake.console_utf8(), "");
}

// One algorithm of 20 bytes puts every EventSize 2 bytes off a multiple of
// 4 relative to its event.
TEST_F(EventLogTest, SingleBankLogWithOddDigestSpan) {
  Firmware fw;
  const std::vector<Algorithm> sha1 = {{TPM_ALG_SHA1, 20}};
  Log log;
  log.add(spec_id_event(sha1)).add(pcr_event2(EV_POST_CODE, sha1, 2)).add(pcr_event2(1, sha1, 6));
  fw.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log);
  fw.offer_final_events(2, {pcr_event2(EV_POST_CODE, sha1, 1), pcr_event2(EV_POST_CODE, sha1, 0)});

  install_tpm_event_log();
  const auto table = fw.installed();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->log, log.bytes);
  EXPECT_EQ(table->final_size, (12 + 22 + 4) * 2 + 1u);
}

// A firmware with the TCG 1.2 format only: the format-2 call fails or
// gives no location. F stays 0 even with a final-events table present.
TEST_F(EventLogTest, Tcg12Format) {
  for (const EfiStatus format2 : {EFI_UNSUPPORTED, EFI_SUCCESS}) {
    SCOPED_TRACE(format2);
    Firmware fw;
    Log log;
    log.add(pcr_event(8, 3)).add(pcr_event(EV_POST_CODE, 5)).add(pcr_event(EV_SEPARATOR, 4));
    const uint64_t location = fw.place(log.bytes);
    fw.fake.add_tcg2({{EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, fake::EventLog{format2, 0, 0}},
                      {EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2,
                       fake::EventLog{EFI_SUCCESS, location, location + log.last()}}});
    fw.offer_final_events(3, final_events());

    install_tpm_event_log();
    const auto table = fw.installed();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->format, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2);
    EXPECT_EQ(table->log, log.bytes);
    EXPECT_EQ(table->final_size, 0u);
    EXPECT_EQ(fw.fake.calls("Tcg2.GetEventLog"), 2u);
  }
}

// Last entry 0: a 12-byte table of header and zeros; F is still summed for
// the crypto-agile format.
TEST_F(EventLogTest, LastEntryZero) {
  for (const EfiTcg2EventLogFormat format :
       {EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2}) {
    SCOPED_TRACE(format);
    Firmware fw;
    const uint64_t location =
        fw.place(crypto_agile_log(pcr_event2(EV_SEPARATOR, SHA256_SHA1, 1)).bytes);
    fw.fake.add_tcg2({{format, fake::EventLog{EFI_SUCCESS, location, 0}}});
    fw.offer_final_events(10, final_events());

    install_tpm_event_log();
    const auto table = fw.installed();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size, 0u);
    EXPECT_EQ(table->format, format);
    EXPECT_EQ(table->final_size,
              format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? FIRST_THREE_FINAL_EVENTS : 0u);
  }
}

// Logs whose last event has no size under the header: the copy ends where
// that event begins. A damaged header also stops the final-events sum.
TEST_F(EventLogTest, LastEventLeftOut) {
  constexpr size_t DATA = 32;  // the header's Spec ID data
  const auto replace_last = [](Bytes event) {
    return [event](Log& l) {
      l.bytes.resize(l.last());
      append(l.bytes, event);
    };
  };
  struct Case {
    const char* name;
    std::function<void(Log&)> damage;
    bool header_damaged;
  };
  const Case cases[] = {
      {"signature", [](Log& l) { l.bytes[DATA + 14] = '2'; }, true},
      {"signature without NUL", [](Log& l) { l.bytes[DATA + 15] = ' '; }, true},
      {"PCR index", [](Log& l) { l.bytes[0] = 1; }, true},
      {"event type", [](Log& l) { l.bytes[4] = 4; }, true},
      {"digest", [](Log& l) { l.bytes[8 + 19] = 1; }, true},
      {"no algorithms", [](Log& l) { set32(l.bytes, DATA + 24, 0); }, true},
      {"algorithms past the header's EventSize",
       [](Log& l) { set32(l.bytes, DATA + 24, 0x40000000); }, true},
      {"header EventSize past the last entry",
       [](Log& l) { set32(l.bytes, 28, static_cast<uint32_t>(l.last())); }, true},
      {"header EventSize short of its fields", [](Log& l) { set32(l.bytes, 28, 27); }, true},
      {"unknown algorithm",
       replace_last(pcr_event2(1, {{TPM_ALG_SHA256, 32}, {TPM_ALG_SM3_256, 32}}, 1)), false},
      {"fewer digests", replace_last(pcr_event2(1, {{TPM_ALG_SHA256, 32}}, 1)), false},
      {"huge digest count", [](Log& l) { set32(l.bytes, l.last() + 8, 0xffffffff); }, false},
      {"type 0 and size 0", replace_last(pcr_event2(0, SHA256_SHA1, 0)), false},
      {"EventSize past 4 GiB", [](Log& l) { set32(l.bytes, l.last() + 12 + 34 + 22, 0xfffffff0); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Firmware fw;
    Log log = crypto_agile_log(pcr_event2(EV_SEPARATOR, SHA256_SHA1, 1));
    c.damage(log);
    fw.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log);
    fw.offer_final_events(10, final_events());

    install_tpm_event_log();
    const auto table = fw.installed();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size, log.last());
    EXPECT_EQ(table->log, Bytes(log.bytes.begin(), log.bytes.begin() + log.last()));
    EXPECT_EQ(table->final_size, c.header_damaged ? 0u : FIRST_THREE_FINAL_EVENTS);
  }
}

// A header whose EventSize leaves no room for its own fields is not read
// beyond that size (the log ends right after it).
TEST_F(EventLogTest, HeaderOnlyLogWithoutData) {
  Firmware fw;
  Log log;
  Bytes header = spec_id_event(SHA256_SHA1);
  header.resize(32);
  set32(header, 28, 0);
  log.add(header);
  fw.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log);
  fw.offer_final_events(10, final_events());
  install_tpm_event_log();
  const auto table = fw.installed();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->size, 0u);
  EXPECT_EQ(table->final_size, 0u);
}

// The sum stops at the first event without a size, whatever NumberOfEvents
// says beyond it; its low word counts, as a signed number.
TEST_F(EventLogTest, FinalEventsSum) {
  std::vector<Bytes> huge_event_size = final_events();
  set32(huge_event_size[3], 12 + 34 + 22, 0xfffffff0);
  huge_event_size[3][12] = TPM_ALG_SHA256;  // both algorithms now listed in the header
  const uint32_t first = 12 + 34 + 22 + 4 + 3;
  struct Case {
    uint64_t number_of_events;
    std::vector<Bytes> events;
    uint32_t final_size;
  };
  const Case cases[] = {
      {10, final_events(), FIRST_THREE_FINAL_EVENTS},
      {0x7fffffff, final_events(), FIRST_THREE_FINAL_EVENTS},
      {1, final_events(), first},
      {0x100000001, final_events(), first},
      {0, final_events(), 0},
      {0x100000000, final_events(), 0},
      {0x80000000, final_events(), 0},
      {0xffffffff, final_events(), 0},
      {10, huge_event_size, FIRST_THREE_FINAL_EVENTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number_of_events);
    Firmware fw;
    fw.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
             crypto_agile_log(pcr_event2(EV_SEPARATOR, SHA256_SHA1, 1)));
    fw.offer_final_events(c.number_of_events, c.events);
    install_tpm_event_log();
    const auto table = fw.installed();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->final_size, c.final_size);
  }
  Firmware without_table;
  without_table.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
                      crypto_agile_log(pcr_event2(EV_SEPARATOR, SHA256_SHA1, 1)));
  install_tpm_event_log();
  const auto table = without_table.installed();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->final_size, 0u);
}

// Logs that cannot be copied inside the 32-bit address space give no table,
// as when there is no log.
TEST_F(EventLogTest, ImpossibleLogsGiveNoTable) {
  struct Case {
    const char* name;
    EfiTcg2EventLogFormat format;
    int64_t last;
    uint32_t last_event_size;  // 0: as built
  };
  const Case cases[] = {
      {"crypto-agile, last entry below the start", EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, -16, 0},
      {"TCG 1.2, last entry below the start", EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, -1, 0},
      {"TCG 1.2, EventSize past 4 GiB", EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, 0, 0xffffffe0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Firmware fw;
    Log log;
    if (c.format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
      log = crypto_agile_log(pcr_event2(EV_SEPARATOR, SHA256_SHA1, 1));
    } else {
      log.add(pcr_event(8, 3)).add(pcr_event(EV_POST_CODE, 5));
    }
    if (c.last_event_size != 0) set32(log.bytes, log.last() + 28, c.last_event_size);
    fw.offer(c.format, log, c.last != 0 ? std::optional<int64_t>(c.last) : std::nullopt);
    install_tpm_event_log();
    fw.expect_nothing();
  }
}

TEST_F(EventLogTest, NoProtocolOrNoLogIsSilent) {
  {
    Firmware fw;
    install_tpm_event_log();
    EXPECT_EQ(fw.fake.call_log(), std::vector<std::string>{"LocateProtocol"});
    fw.expect_nothing();
  }
  for (const EfiStatus status : {EFI_DEVICE_ERROR, EFI_SUCCESS}) {
    Firmware fw;
    fw.fake.add_tcg2({{EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, fake::EventLog{status, 0, 0}},
                      {EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, fake::EventLog{status, 0, 0x1000}}});
    install_tpm_event_log();
    EXPECT_EQ(fw.fake.calls("Tcg2.GetEventLog"), 2u);
    fw.expect_nothing();
  }
}

TEST_F(EventLogTest, AllocationFailureIsReported) {
  Firmware fw;
  fw.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
           crypto_agile_log(pcr_event2(EV_SEPARATOR, SHA256_SHA1, 1)));
  fw.fake.fail("AllocatePool", EFI_OUT_OF_RESOURCES);
  install_tpm_event_log();
  EXPECT_EQ(fw.fake.configuration_table(TPM_EVENT_LOG_TABLE_GUID), nullptr);
  EXPECT_EQ(fw.fake.console_utf8(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
}

TEST_F(EventLogTest, InstallFailureFreesSilently) {
  Firmware fw;
  fw.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
           crypto_agile_log(pcr_event2(EV_SEPARATOR, SHA256_SHA1, 1)));
  fw.fake.fail("InstallConfigurationTable", EFI_OUT_OF_RESOURCES);
  install_tpm_event_log();
  EXPECT_EQ(fw.fake.calls("FreePool"), 1u);
  EXPECT_EQ(fw.fake.bad_frees(), 0u);
  fw.expect_nothing();
}

}  // namespace
