// The probe kernel: a stand-in for an operating-system kernel that reports
// over semihosting the state in which the boot wrapper handed over, checks
// it against the contract and the expectations in its configuration block,
// and ends the run with status 0 only when everything held.
#include <libfdt.h>
#include <stddef.h>
#include <stdint.h>

#include "tavro/arm/cpsr.h"
#include "tavro/arm/hyp.h"
#include "tavro/arm/sctlr.h"
#include "tavro/arm/section.h"
#include "tavro/image_layout.h"
#include "tests/probe/device_tree.h"
#include "tests/probe/pci.h"
#include "tests/probe/probe.h"
#include "tests/probe/probe_config.h"
#include "tavro/arm/system_registers.h"
#include "tests/probe/report.h"
#include "tests/probe/runtime.h"
#include "tests/probe/section_table.h"
#include "tests/probe/semihosting.h"
#include "tests/probe/uefi.h"

namespace probe {

// The common reflected CRC-32: it starts from all ones and inverts the result, so "123456789"
// gives 0xcbf43926 and an empty range gives 0. The 1 KiB table is rebuilt on the stack at each
// call, so the caller's stack must have room for it.
uint32_t crc32(const uint8_t* data, uint32_t size) {
  constexpr uint32_t kCrcPolynomial = 0xedb88320;
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0xffffffff;
  for (uint32_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// Expects the mode bits alone: a whole cpsr with flag or mask bits set matches no case and comes
// back as "unknown".
const char* mode_name(uint32_t mode) {
  switch (mode) {
    case CPSR_MODE_USR: return "usr";
    case CPSR_MODE_FIQ: return "fiq";
    case CPSR_MODE_IRQ: return "irq";
    case CPSR_MODE_SVC: return "svc";
    case CPSR_MODE_MON: return "mon";
    case CPSR_MODE_ABT: return "abt";
    case CPSR_MODE_HYP: return "hyp";
    case CPSR_MODE_UND: return "und";
    case CPSR_MODE_SYS: return "sys";
    default: return "unknown";
  }
}

namespace {

constexpr uint32_t kBaseAlignment = 0x200000;
constexpr uint32_t kAtagCore = 0x54410001;
constexpr uint32_t kAtagMem = 0x54410002;
constexpr uint32_t kAtagInitrd2 = 0x54420005;
constexpr uint32_t kAtagCmdline = 0x54410009;

// A set mask bit in the cpsr means that the exception is held off.
const char* masked(uint32_t cpsr, uint32_t bit) { return (cpsr & bit) != 0 ? "masked" : "open"; }

void check_image(const EntryState& entry, const ProbeConfig& config, Verdict& verdict) {
  // Size 0 means that no checksum was configured: the log says so and the verdict is left alone.
  if (config.image_size == 0) {
    Line("image=unchecked");
    return;
  }
  const auto* image = reinterpret_cast<const uint8_t*>(entry.run_address);
  // The expected checksum is the little-endian word right behind the image_size bytes and is not
  // itself covered by the sum.
  const uint32_t stored = load_le32(image + config.image_size);
  const uint32_t computed = crc32(image, config.image_size);
  Line("image size=0x").hex_short(config.image_size).text(" crc=").hex(computed).text(
      computed == stored ? " intact" : " damaged");
  verdict.expect(computed == stored, "image crc", stored, computed);
}

// A boot-tag list: ATAG_CORE first, then tags until ATAG_NONE.
void report_boot_tags(const uint8_t* tags) {
  // The bound ends the walk after 64 tags even when the list has no terminator.
  for (uint32_t n = 0; n < 64; ++n) {
    const uint32_t words = load_le32(tags);
    const uint32_t tag = load_le32(tags + 4);
    // The size counts words and includes the two header words. A size below 2 cannot be a valid
    // tag, and 0 would leave the pointer standing still.
    if (words < 2 || tag == 0) break;
    if (tag == kAtagCore) Line("atag core");
    // Two header words plus size and start make four; a shorter tag would have its fields read
    // from the tag behind it.
    if (tag == kAtagMem && words >= 4) {
      Line("atag mem size=0x").hex_short(load_le32(tags + 8)).text(" start=0x").hex_short(
          load_le32(tags + 12));
    }
    if (tag == kAtagInitrd2 && words >= 4) {
      Line("atag initrd start=0x").hex_short(load_le32(tags + 8)).text(" size=0x").hex_short(
          load_le32(tags + 12));
    }
    if (tag == kAtagCmdline) {
      // The text takes what is left after the header: a 5-word tag holds 12 bytes, terminator and
      // padding included.
      Line("atag cmdline=").quoted(reinterpret_cast<const char*>(tags + 8), (words - 2) * 4);
    }
    tags += words * 4;
  }
}

void check_boot_data(const EntryState& entry, const ProbeConfig& config, Verdict& verdict) {
  uint32_t kind = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(entry.r2);
  // A zero or misaligned r2 is not followed; kind stays 0, which is reported as no boot data.
  if (entry.r2 != 0 && (entry.r2 & 3) == 0) {
    // The two formats are told apart by their magic: a device tree has it big-endian in the first
    // word, a tag list has its little-endian core tag in the second, behind the size.
    if (load_be32(data) == FDT_MAGIC) {
      kind = PROBE_BOOT_DATA_DTB;
      report_device_tree(data);
      check_uefi_handover(data, entry, config, verdict);
      check_pci(data, config, verdict);
    } else if (load_le32(data + 4) == kAtagCore) {
      kind = PROBE_BOOT_DATA_ATAGS;
      Line("boot-data=atags");
      report_boot_tags(data);
    }
  }
  if (kind == 0) Line("boot-data=none");
  const uint32_t tree_checks = PROBE_CHECK_UEFI | PROBE_CHECK_NOVAMAP | PROBE_CHECK_INITRD |
                               PROBE_CHECK_NO_INITRD | PROBE_CHECK_RNG_SEED |
                               PROBE_CHECK_FRAME_BUFFER | PROBE_CHECK_TPM_LOG |
                               PROBE_CHECK_PCI_BRIDGES_STOPPED;
  // The checks named in tree_checks depend on a device tree. Without one they would be skipped and
  // the run could still pass, so asking for any of them then counts as a failure.
  if (kind != PROBE_BOOT_DATA_DTB) {
    verdict.expect((config.checks & tree_checks) == 0, "device tree for the uefi checks",
                   PROBE_BOOT_DATA_DTB, kind);
  }
  if ((config.checks & PROBE_CHECK_BOOT_DATA) != 0) {
    verdict.expect(kind == config.boot_data, "boot data kind", config.boot_data, kind);
  }
}

// The 16 KiB below the kernel: a flat first-level table with a cacheable
// 256 MiB window from just below the kernel, the rest uncached, and the
// wrapper's own code section and the next one cacheable too.
void check_section_table(const EntryState& entry, const ProbeConfig& config, Verdict& verdict) {
  const SectionTableRule rule = SectionTableRule::for_kernel(entry.run_address);
  const auto* table = reinterpret_cast<const uint32_t*>(rule.table);
  // A kernel at 0x40208000 runs in section 0x402, and that entry is the sample that decides
  // between present and absent.
  const uint32_t own = entry.run_address / SECTION_SIZE;
  const uint32_t sample = table[own];
  // In a flat map an entry's top bits equal its own index, and the low two bits must say that it
  // is a section.
  const bool present = (sample >> SECTION_SHIFT) == own && (sample & 3) == SECTION_TYPE;
  Line("section-table ").text(present ? "present" : "absent").text(" at=").hex(rule.table).text(
      " entry=").hex(sample);

  // Stricter than the sample above: here a single nonzero entry anywhere in the table fails the
  // check.
  if ((config.checks & PROBE_CHECK_NO_TABLE) != 0) {
    uint32_t nonzero = 0;
    for (uint32_t i = 0; i < SECTION_COUNT; ++i) nonzero += table[i] != 0 ? 1 : 0;
    verdict.expect(nonzero == 0, "section table absent", 0, nonzero);
  }
  if ((config.checks & PROBE_CHECK_SECTION_TABLE) == 0) return;

  const uint32_t attrs = config.section_attrs;
  uint32_t code_first = SECTION_COUNT;
  uint32_t code_count = 0;
  uint32_t wrong = 0;
  uint32_t first_wrong = 0;
  for (uint32_t i = 0; i < SECTION_COUNT; ++i) {
    const uint32_t cached = cacheable_section(i, attrs);
    const bool inside = rule.inside(i);
    if (table[i] == (inside ? cached : uncached_section(i))) continue;
    // Outside the window, cacheable entries are accepted only as one unbroken run, taken to be the
    // wrapper's code. With 0x480 and 0x481 cacheable, a further one at 0x490 counts as wrong.
    if (!inside && table[i] == cached && (code_count == 0 || i == code_first + code_count)) {
      if (code_count++ == 0) code_first = i;
      continue;
    }
    // The first bad index is kept for the log, since the count alone would not show where to look.
    if (wrong++ == 0) first_wrong = i;
  }
  {
    Line line("section-table attrs=0x");
    line.hex_short(attrs).text(" window=").hex(rule.window).text("-").hex(rule.window_end);
    if (code_count != 0) line.text(" code=").hex_short(code_first).text("+").hex_short(code_count);
    if (wrong != 0) line.text(" wrong=").hex_short(wrong).text(" first=").hex_short(first_wrong);
  }
  // The run may cover two sections at most, so a longer one fails even when no single entry was
  // counted as wrong.
  verdict.expect(wrong == 0 && code_count <= 2, "section table entries", 0, wrong);

  if ((config.checks & PROBE_CHECK_CODE_SECTION) != 0) {
    const uint32_t c = config.code_section;
    // The entries are looked up directly because code inside the window leaves no run outside it,
    // and code_count is then 0. If c is the last section of the window, only c + 1 lies outside,
    // so the run may start at either of the two.
    const bool held = c + 1 < SECTION_COUNT && table[c] == cacheable_section(c, attrs) &&
                      table[c + 1] == cacheable_section(c + 1, attrs) &&
                      (code_count == 0 || code_first == c || code_first == c + 1);
    verdict.expect(held, "section table code entries", c, code_first);
  }
}

// Registers, mode, masks and the control registers: the fixed contract
// (r0 = 0, MMU and data cache off, SVC or HYP mode) and what the
// configuration asks for besides.
void check_processor_state(const EntryState& entry, const ProbeConfig& config, Verdict& verdict) {
  const uint32_t mode = entry.cpsr & CPSR_MODE_MASK;
  const bool hyp = mode == CPSR_MODE_HYP;
  // Read from the processor at this point, unlike r0 to r2 and the cpsr, which come from the saved
  // entry state.
  const uint32_t sctlr = read_sctlr();
  Line("r0=").hex(entry.r0).text(" r1=").hex(entry.r1).text(" r2=").hex(entry.r2);
  Line("cpsr=")
      .hex(entry.cpsr)
      .text(" mode=")
      .text(mode_name(mode))
      .text(" irq=")
      .text(masked(entry.cpsr, CPSR_IRQ_MASK))
      .text(" fiq=")
      .text(masked(entry.cpsr, CPSR_FIQ_MASK))
      .text(" abort=")
      .text(masked(entry.cpsr, CPSR_ABORT_MASK));
  Line("sctlr=")
      .hex(sctlr)
      .text(" mmu=")
      .text(on_off(sctlr, SCTLR_M))
      .text(" dcache=")
      .text(on_off(sctlr, SCTLR_C))
      .text(" icache=")
      .text(on_off(sctlr, SCTLR_I));
  Line("run-address=").hex(entry.run_address);

  // This and the three expectations after it hold for each run, whatever the configuration asks
  // for.
  verdict.expect(entry.r0 == 0, "r0", 0, entry.r0);
  verdict.expect((sctlr & SCTLR_M) == 0, "mmu off", 0, sctlr & SCTLR_M);
  verdict.expect((sctlr & SCTLR_C) == 0, "data cache off", 0, sctlr & SCTLR_C);
  verdict.expect(mode == CPSR_MODE_SVC || hyp, "svc or hyp mode", CPSR_MODE_SVC, mode);
  // HYP mode has a control register of its own, so a clear sctlr says nothing about the HYP MMU
  // and cache. These registers are not accessible from SVC mode, which is why the reads stay
  // behind this test.
  if (hyp) {
    const uint32_t hsctlr = read_hsctlr();
    const uint32_t hvbar = read_hvbar();
    Line("hsctlr=")
        .hex(hsctlr)
        .text(" mmu=")
        .text(on_off(hsctlr, HSCTLR_M))
        .text(" dcache=")
        .text(on_off(hsctlr, HSCTLR_C))
        .text(" hvbar=")
        .hex(hvbar);
    verdict.expect((hsctlr & HSCTLR_M) == 0, "hyp mmu off", 0, hsctlr & HSCTLR_M);
    verdict.expect((hsctlr & HSCTLR_C) == 0, "hyp data cache off", 0, hsctlr & HSCTLR_C);
    if (config.wants(PROBE_CHECK_HVBAR)) {
      verdict.expect(hvbar == config.hvbar, "hvbar", config.hvbar, hvbar);
    }
  } else {
    // Outside HYP mode there is no hvbar to compare, so a request for that check fails here
    // instead of being dropped.
    verdict.expect(!config.wants(PROBE_CHECK_HVBAR), "hyp mode for hvbar", CPSR_MODE_HYP, mode);
  }
  if ((config.checks & PROBE_CHECK_MODE) != 0) {
    verdict.expect(mode == config.mode, "mode", config.mode, mode);
  }
  if ((config.checks & PROBE_CHECK_MASKED) != 0) {
    const uint32_t both = CPSR_IRQ_MASK | CPSR_FIQ_MASK;
    // Comparing with the full mask matters: a nonzero test would pass with only one of the two
    // masked.
    verdict.expect((entry.cpsr & both) == both, "irq and fiq masked", both, entry.cpsr & both);
  }
  if ((config.checks & PROBE_CHECK_R1) != 0) {
    verdict.expect(entry.r1 == config.r1, "r1", config.r1, entry.r1);
  }
  if ((config.checks & PROBE_CHECK_RUN_ADDRESS) != 0) {
    verdict.expect(entry.run_address == config.run_address, "run address", config.run_address,
                   entry.run_address);
  }
  if ((config.checks & PROBE_CHECK_LOAD_OFFSET) != 0) {
    // The distance above the last 2 MiB boundary: 0x40208000 leaves 0x8000.
    const uint32_t offset = entry.run_address % kBaseAlignment;
    verdict.expect(offset == KERNEL_LOAD_OFFSET, "load offset", KERNEL_LOAD_OFFSET, offset);
  }
}

}  // namespace

extern "C" [[noreturn]] void probe_main(const EntryState* state) {
  // A copy, so that the checks below do not depend on the memory behind state staying unchanged.
  const EntryState entry = *state;
  // The block is found relative to the address the image runs at, so it moves along with the
  // image.
  const auto& config =
      *reinterpret_cast<const ProbeConfig*>(entry.run_address + PROBE_CONFIG_OFFSET);
  Verdict verdict;
  // A wrong magic is recorded as a failure, and the later checks still use the block's fields as
  // they stand.
  verdict.expect(config.magic == PROBE_CONFIG_MAGIC, "configuration block", PROBE_CONFIG_MAGIC,
                 config.magic);
  check_processor_state(entry, config, verdict);
  // Must stay ahead of relocate_got: the checksum covers the image in memory, and a word changed
  // there beforehand would be reported as damage.
  check_image(entry, config, verdict);
  relocate_got(entry.run_address);
  check_boot_data(entry, config, verdict);
  check_section_table(entry, config, verdict);

  // Taken after the last check, since a failure recorded later would not reach the exit status.
  const uint32_t failures = verdict.failures();
  if (failures == 0) {
    Line("contract held");
  } else {
    Line("contract broken, failures=").hex_short(failures);
  }
  // One status stands for any number of failures; the count itself appears only in the log.
  exit_with_status(failures == 0 ? 0 : PROBE_STATUS_BROKEN);
}

}  // namespace probe
