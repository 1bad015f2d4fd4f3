// What the parts of the probe share: the state entry.S saved, the
// configuration block, the running verdict and a few readers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tests/probe/probe_config.h"
#include "tests/probe/report.h"

namespace probe {

// Built on the stack by entry.S.
struct EntryState {
  // entry.S lays these words out by position, so a field added, moved or resized here needs the
  // same change in the assembly.
  uint32_t r0;
  uint32_t r1;
  uint32_t r2;
  uint32_t cpsr;
  uint32_t run_address;
};

// Seventeen u32 fields with no padding: 17 * 4 = 68 = 0x44, which is PROBE_CONFIG_SIZE. The
// asserts below tie each field after magic to its published offset, so a field inserted in the
// middle stops the build instead of shifting what the tool wrote.
struct ProbeConfig {
  uint32_t magic;
  uint32_t image_size;
  uint32_t checks;
  uint32_t r1;
  uint32_t boot_data;
  uint32_t mode;
  uint32_t run_address;
  uint32_t section_attrs;
  uint32_t code_section;
  uint32_t hvbar;
  uint32_t initrd_size;
  uint32_t initrd_crc;
  uint32_t rng_seed_size;
  uint32_t frame_buffer_width;
  uint32_t frame_buffer_height;
  uint32_t frame_buffer_format;
  uint32_t tpm_log_format;

  // True when at least one bit of `check` is set, so a mask of several bits asks for any of them,
  // not all.
  bool wants(uint32_t check) const { return (checks & check) != 0; }
};
static_assert(sizeof(ProbeConfig) == PROBE_CONFIG_SIZE);
static_assert(offsetof(ProbeConfig, image_size) == PROBE_CONFIG_IMAGE_SIZE_AT);
static_assert(offsetof(ProbeConfig, checks) == PROBE_CONFIG_CHECKS_AT);
static_assert(offsetof(ProbeConfig, r1) == PROBE_CONFIG_R1_AT);
static_assert(offsetof(ProbeConfig, boot_data) == PROBE_CONFIG_BOOT_DATA_AT);
static_assert(offsetof(ProbeConfig, mode) == PROBE_CONFIG_MODE_AT);
static_assert(offsetof(ProbeConfig, run_address) == PROBE_CONFIG_RUN_ADDRESS_AT);
static_assert(offsetof(ProbeConfig, section_attrs) == PROBE_CONFIG_SECTION_AT);
static_assert(offsetof(ProbeConfig, code_section) == PROBE_CONFIG_CODE_AT);
static_assert(offsetof(ProbeConfig, hvbar) == PROBE_CONFIG_HVBAR_AT);
static_assert(offsetof(ProbeConfig, initrd_size) == PROBE_CONFIG_INITRD_SIZE_AT);
static_assert(offsetof(ProbeConfig, initrd_crc) == PROBE_CONFIG_INITRD_CRC_AT);
static_assert(offsetof(ProbeConfig, rng_seed_size) == PROBE_CONFIG_RNG_SEED_AT);
static_assert(offsetof(ProbeConfig, frame_buffer_width) == PROBE_CONFIG_FB_WIDTH_AT);
static_assert(offsetof(ProbeConfig, frame_buffer_height) == PROBE_CONFIG_FB_HEIGHT_AT);
static_assert(offsetof(ProbeConfig, frame_buffer_format) == PROBE_CONFIG_FB_FORMAT_AT);
static_assert(offsetof(ProbeConfig, tpm_log_format) == PROBE_CONFIG_TPM_FORMAT_AT);

class Verdict {
 public:
  // The caller decides `held`; `expected` and `got` are printed, never compared. Presence checks
  // therefore pass plain 1 and 0, giving for example "expected 00000001, got 00000000". A failure
  // is counted and the run goes on, so one run can show several.
  void expect(bool held, const char* what, uint32_t expected, uint32_t got) {
    if (held) return;
    ++failures_;
    // The temporary Line writes its text in its destructor, at the end of this statement.
    Line("FAIL ").text(what).text(": expected ").hex(expected).text(", got ").hex(got);
  }
  uint32_t failures() const { return failures_; }

 private:
  uint32_t failures_ = 0;
};

// Each byte is widened before the shift: a plain uint8_t would promote to int, and 0x80 << 24 does
// not fit there.
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint64_t load_be64(const uint8_t* p) {
  return uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}
inline uint32_t load_le16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
inline const uint8_t* at(uint32_t address) { return reinterpret_cast<const uint8_t*>(address); }

// CRC-32 (IEEE, reflected), as zlib computes it.
uint32_t crc32(const uint8_t* data, uint32_t size);

const char* mode_name(uint32_t mode);
inline const char* on_off(uint32_t reg, uint32_t bit) { return (reg & bit) != 0 ? "on" : "off"; }

}  // namespace probe
