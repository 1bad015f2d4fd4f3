// Cache harness: runs the real cache routines and the HYP stub on the CPU
// that QEMU emulates and reports over semihosting. The QEMU argument
// "kind=K" says what turn_caches_on must have done on that CPU:
//   mmu  flat section map with the ARMv4-style control bits
//   v7   flat section map with the CPUID-scheme settings
//   v7pmsa  CPUID-scheme settings without an MMU (no VMSA)
//   pu   protection unit, region 7 over everything
//   none nothing
// With the further word "large" (virt with 3 GiB of RAM) the harness also
// builds tables high in the address space.
// Exit status 0 when every check held, 2 otherwise.
#include <stdint.h>

#include "startup/cache/processor_table.h"
#include "tavro/arm/cpsr.h"
#include "tavro/arm/hyp.h"
#include "tavro/arm/id_pfr.h"
#include "tavro/arm/protection_unit.h"
#include "tavro/arm/sctlr.h"
#include "tavro/arm/section.h"
#include "tavro/arm/ttbcr.h"
#include "tavro/image_layout.h"
#include "tests/probe/section_table.h"
#include "tests/probe/semihosting.h"

#pragma GCC visibility push(hidden)
extern "C" {
struct HypRecord {
  uint32_t hdcr_before, sctlr_before, mode, hdcr_after, sctlr_after, hvbar, hsctlr;
  uint32_t id_pfr1, icc_hsre, ich_hcr;
};

int harness_main(uint32_t entry_cpsr, const HypRecord* hyp);
void hyp_jump_reached(uint32_t mode, int* failures);
void jump_in_hyp_with(uint32_t target, int* failures);

uint32_t call_checked(void (*entry)(), uint32_t r0, uint32_t r1, uint32_t r4);
uint32_t build_table(uint32_t kernel_target, uint32_t attributes);
uint32_t build_table_address();
uint32_t read_midr();
uint32_t read_sctlr();
uint32_t read_ttbr0();
uint32_t read_dacr();
uint32_t read_ttbcr();
uint32_t read_region7();
uint32_t hyp_call(uint32_t number, uint32_t argument);
uint32_t reading_vectors_address();
uint32_t hyp_jump_target_address();

void turn_caches_on();
void turn_caches_off();
void flush_caches_to_memory();
uint32_t hvc_set_vector_base(uint32_t address);
}
#pragma GCC visibility pop

namespace {

constexpr uint32_t HYP_READ_VECTOR_BASE = 0x100;
constexpr uint32_t KEPT_BY_CACHES_ON = 1 << 4 | 1 << 5 | 1 << 7 | 1 << 8 | 1 << 13;
constexpr uint32_t KEPT_BY_CACHES_OFF =
    1 << 4 | 1 << 5 | 1 << 6 | 1 << 7 | 1 << 8 | 1 << 10 | 1 << 11 | 1 << 13;
constexpr uint32_t KEPT_BY_FLUSH = 1 << 4 | 1 << 5 | 1 << 6 | 1 << 7 | 1 << 8 | 1 << 13;

void write(const char* text) { probe::write_text(text); }

void write_hex(uint32_t value) {
  char text[11] = {'0', 'x'};
  for (int i = 0; i < 8; ++i) {
    uint32_t digit = (value >> (28 - 4 * i)) & 0xf;
    text[2 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
  }
  text[10] = 0;
  write(text);
}

// Prints one check; false when it failed.
bool check(bool ok, const char* what, uint32_t seen) {
  write(ok ? "ok   " : "FAIL ");
  write(what);
  write(" ");
  write_hex(seen);
  write("\n");
  return ok;
}

bool starts_with(const char* text, const char* prefix) {
  while (*prefix && *text == *prefix) ++text, ++prefix;
  return *prefix == 0;
}

// The text after "kind=" in the semihosting command line.
const char* find_kind(char* line, uint32_t size) {
  struct {
    char* buffer;
    uint32_t size;
  } block = {line, size};
  if (probe::semihosting_call(SEMIHOSTING_GET_CMDLINE, &block) != 0) return "";
  for (char* p = line; *p; ++p)
    if (starts_with(p, "kind=")) return p + 5;
  return "";
}

bool contains(const char* text, const char* word) {
  for (; *text; ++text)
    if (starts_with(text, word)) return true;
  return false;
}

// Every entry of the table at T against the layout rule: cacheable inside
// the 256 MiB window, uncached outside, the code's two sections cacheable
// (only its own one in the topmost MiB).
bool section_table_holds(uint32_t kernel_target, uint32_t attributes, uint32_t table) {
  const probe::SectionTableRule rule = probe::SectionTableRule::for_kernel(kernel_target);
  const uint32_t code = build_table_address() >> SECTION_SHIFT;
  if (table != rule.table) return check(false, "table base", table);
  const volatile uint32_t* entry = reinterpret_cast<const volatile uint32_t*>(table);
  uint32_t inside = 0;
  for (uint32_t i = 0; i < SECTION_COUNT; ++i) {
    bool cached = rule.inside(i) || i == code || i == code + 1;
    uint32_t want = cached ? probe::cacheable_section(i, attributes) : probe::uncached_section(i);
    if (entry[i] != want) {
      write_hex(i);
      return check(false, "section entry", entry[i]);
    }
    inside += cached;
  }
  return check(true, "section table, cacheable entries:", inside);
}

void test_section_tables(int& failures, uint32_t ram, bool large) {
  const uint32_t near_targets[] = {
      ram + 0x8000,      // the usual target
      ram + 0x48000,     // window start not 1 MiB aligned
      ram + 0x08108000,  // the code outside the window
  };
  // With the number of sections inside the window, counted by hand: a
  // window that would pass 4 GiB ends at the top instead of wrapping.
  struct Large {
    uint32_t target, window_sections;
  };
  const Large large_targets[] = {
      {0x80008000, 256},
      {0x80048000, 256},  // 0x80100000 through 0x90000000
      {0xf0008000, 256},  // the window ends exactly at 4 GiB
      {0xf8008000, 128},  // it would pass 4 GiB: 0xf8000000 to the top
      {0xfff08000, 1},
  };
  auto run = [&](uint32_t target) {
    const uint32_t attribute_sets[] = {SECTION_INSIDE_V4, SECTION_INSIDE_V7};
    for (uint32_t attributes : attribute_sets) {
      // The word after the table is the kernel's first: never written.
      volatile uint32_t* after = reinterpret_cast<volatile uint32_t*>(
          probe::SectionTableRule::for_kernel(target).table + SECTION_TABLE_SIZE);
      *after = 0x5eed5eed;
      write_hex(target);
      write(": ");
      failures += !section_table_holds(target, attributes, build_table(target, attributes));
      failures += !check(*after == 0x5eed5eed, "nothing written past the table", *after);
    }
  };
  for (uint32_t target : near_targets)
    if (target > ram) run(target);
  if (large) {
    for (const Large& large_target : large_targets) {
      const probe::SectionTableRule rule = probe::SectionTableRule::for_kernel(large_target.target);
      uint32_t inside = 0;
      for (uint32_t i = 0; i < SECTION_COUNT; ++i) inside += rule.inside(i);
      write_hex(large_target.target);
      write(": ");
      failures += !check(inside == large_target.window_sections, "sections in the window", inside);
      run(large_target.target);
    }
  }
}

void test_caches(int& failures, const char* kind, uint32_t ram) {
  const uint32_t target = ram + 0x208000;
  const uint32_t table = target - SECTION_TABLE_SIZE;
  const uint32_t before = read_sctlr();
  uint32_t changed = call_checked(turn_caches_on, 0, 0, target);
  failures += !check((changed & KEPT_BY_CACHES_ON) == 0, "turn_caches_on kept registers", changed);
  const uint32_t on = read_sctlr();
  write_hex(before);
  write(" ");
  check(true, "control register before and after turn_caches_on:", on);

  if (starts_with(kind, "mmu") || (starts_with(kind, "v7") && !starts_with(kind, "v7pmsa"))) {
    bool v7 = starts_with(kind, "v7");
    uint32_t need = SCTLR_M | SCTLR_C | SCTLR_I | (v7 ? SCTLR_U : SCTLR_W);
    failures += !check((on & need) == need, "MMU, caches on", on);
    failures += !check(read_ttbr0() == table, "TTBR0", read_ttbr0());
    failures += !check(read_dacr() == (v7 ? DACR_DOMAIN0_CLIENT_REST_MANAGER : DACR_ALL_MANAGER),
                       "DACR", read_dacr());
    if (v7) {
      failures += !check((on & (SCTLR_A | SCTLR_TRE)) == 0, "alignment checks, TEX remap off", on);
      failures += !check((read_ttbcr() & (TTBCR_EAE | TTBCR_PD0 | TTBCR_N_MASK)) == 0, "TTBCR",
                         read_ttbcr());
    }
    failures += !section_table_holds(target, v7 ? SECTION_INSIDE_V7 : SECTION_INSIDE_V4, table);
  } else if (starts_with(kind, "v7pmsa")) {
    uint32_t need = SCTLR_C | SCTLR_I | SCTLR_U;
    failures += !check((on & need) == need && (on & SCTLR_M) == 0, "caches on, no MMU", on);
  } else if (starts_with(kind, "pu")) {
    // QEMU 7.2's arm946 keeps the protection-unit enable bit clear
    // whatever is written, so only the cache bits are checked.
    uint32_t need = PROTECTION_CONTROL_DCACHE | PROTECTION_CONTROL_ICACHE;
    failures += !check((on & need) == need, "caches on", on);
    failures += !check(read_region7() == PROTECTION_REGION_ALL, "region 7", read_region7());
  } else {
    failures += !check(on == before, "caches left alone", on);
  }

  // Memory still reads back what was written, under the new mapping.
  volatile uint32_t* scratch = reinterpret_cast<volatile uint32_t*>(ram + 0x300000);
  for (uint32_t i = 0; i < 64; ++i) scratch[i] = i * 0x01010101;
  changed = call_checked(flush_caches_to_memory, ram + 0x300000, ram + 0x300100, target);
  failures += !check((changed & KEPT_BY_FLUSH) == 0, "flush kept registers", changed);
  changed = call_checked(flush_caches_to_memory, ram + 0x300010, ram + 0x300050,
                         target | CACHE_DEFERRAL_FLAG);
  failures += !check((changed & KEPT_BY_FLUSH) == 0, "deferred flush kept registers", changed);
  bool same = true;
  for (uint32_t i = 0; i < 64; ++i) same &= scratch[i] == i * 0x01010101;
  failures += !check(same, "memory after flush", 0);

  changed = call_checked(turn_caches_off, 0, 0, target);
  failures += !check((changed & KEPT_BY_CACHES_OFF) == 0, "turn_caches_off kept registers", changed);
  const uint32_t off = read_sctlr();
  failures += !check((off & (SCTLR_M | SCTLR_C)) == 0 && (off & SCTLR_I) == (on & SCTLR_I),
                     "MMU and data cache off, instruction cache bit kept", off);
  if (!starts_with(kind, "v7")) failures += !check((off & SCTLR_W) == 0, "write buffer off", off);
}

void test_hyp(int& failures, const HypRecord& hyp) {
  failures += !check(hyp.mode == CPSR_MODE_HYP, "prepare_hyp_mode mode", hyp.mode);
  failures += !check(hyp.hdcr_after == (hyp.hdcr_before & HDCR_HPMN_MASK), "HDCR", hyp.hdcr_after);
  const uint32_t sctlr = (hyp.sctlr_before | SCTLR_CP15BEN) &
                         ~(SCTLR_ITD | SCTLR_SED | SCTLR_WXN | SCTLR_UWXN);
  write_hex(hyp.sctlr_before);
  write(" ");
  failures += !check(hyp.sctlr_after == sctlr, "SCTLR before and after", hyp.sctlr_after);
  if (hyp.id_pfr1 & ID_PFR1_GIC_MASK) {
    failures += !check((hyp.icc_hsre & ICC_HSRE_SRE) == 0 ||
                           ((hyp.icc_hsre & ICC_HSRE_ENABLE) && hyp.ich_hcr == 0),
                       "GIC system registers for lower modes", hyp.icc_hsre);
  } else {
    check(true, "no GIC system registers, ID_PFR1", hyp.id_pfr1);
  }
  failures += !check(hyp.hsctlr == 0 || (hyp.hsctlr & (HSCTLR_M | HSCTLR_C)) == 0, "HSCTLR",
                     hyp.hsctlr);

  // From SVC mode: refused call, then a move of HVBAR that the reading
  // vectors show, then back to the stub's own table.
  uint32_t result = hyp_call(2, 0x12345678);
  failures += !check(result == HYP_CALL_REFUSED, "call 2 refused", result);
  const uint32_t reading = reading_vectors_address();
  result = hvc_set_vector_base(reading);
  failures += !check(result == 0, "set vector base", result);
  result = hyp_call(HYP_READ_VECTOR_BASE, 0);
  failures += !check(result == reading, "HVBAR moved", result);
  result = hyp_call(2, 0);
  failures += !check(result == HYP_CALL_REFUSED, "refused through the moved table", result);
  result = hyp_call(HYP_READ_VECTOR_BASE, 0);
  failures += !check(result == reading, "HVBAR unchanged by a refused call", result);
  failures += !check(hyp.hvbar != 0, "HVBAR installed by prepare_hyp_mode", hyp.hvbar);
  result = hvc_set_vector_base(hyp.hvbar);
  failures += !check(result == 0, "back to hyp_trap_vectors", result);
  jump_in_hyp_with(hyp_jump_target_address(), &failures);
  failures += !check(false, "jump in HYP came back", 0);
}

[[noreturn]] void finish(int failures) {
  write(failures == 0 ? "cache harness: all checks held\n" : "cache harness: FAILED\n");
  probe::exit_with_status(failures == 0 ? 0 : 2);
}

}  // namespace

extern "C" void hyp_jump_reached(uint32_t mode, int* failures) {
  *failures += !check(mode == CPSR_MODE_HYP, "jump reached HYP mode", mode);
  finish(*failures);
}

extern "C" int harness_main(uint32_t entry_cpsr, const HypRecord* hyp) {
  int failures = 0;
  char line[128];
  line[0] = 0;
  const char* kind = find_kind(line, sizeof line);
  const uint32_t ram = build_table_address() & RAM_START_MASK;
  write("cache harness, MIDR ");
  write_hex(read_midr());
  write(", kind ");
  write(kind);
  write("\n");
  // QEMU enters in SVC or HYP mode; another mode means an exception sent
  // the processor through the vectors and back into the harness.
  const uint32_t entry_mode = entry_cpsr & CPSR_MODE_MASK;
  failures += !check(entry_mode == CPSR_MODE_SVC || entry_mode == CPSR_MODE_HYP,
                     "entered in SVC or HYP mode", entry_mode);
  if (entry_mode != CPSR_MODE_HYP) {
    uint32_t mode = 0;
    asm volatile("mov r4, #0\n\tbl prepare_hyp_mode\n\tmov %0, r4" : "=r"(mode) : : "r4", "r7", "lr", "cc");
    failures += !check(mode == (entry_cpsr & CPSR_MODE_MASK), "prepare_hyp_mode outside HYP", mode);
  }
  test_section_tables(failures, ram, contains(kind, "large"));
  test_caches(failures, kind, ram);
  if ((entry_cpsr & CPSR_MODE_MASK) == CPSR_MODE_HYP) test_hyp(failures, *hyp);
  finish(failures);
}
