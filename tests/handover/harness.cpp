// Hand-over harness: enters the image's startup_from_uefi directly, in the
// mode and with the MMU state of one of its four cases, as UEFI firmware
// would leave the processor after boot services (no firmware here reaches
// cases 1 and 4). The driver (run-handover) loads the image and a parameter
// block next to the harness; the image then unpacks the probe kernel, which
// reports the hand-over. The harness reports only what stops it.
#include <stdint.h>

#include "tavro/arm/cpsr.h"
#include "tavro/arm/sctlr.h"
#include "tavro/arm/section.h"
#include "tests/handover/handover.h"
#include "tests/probe/semihosting.h"

#pragma GCC visibility push(hidden)
extern "C" {
[[noreturn]] void harness_main(uint32_t cpsr, const uint8_t* qemu_tree);
[[noreturn]] void enter_image(uint32_t entry, uint32_t kernel_target, uint32_t tree,
                              uint32_t tree_size);
void enable_svc_map(uint32_t table);
void enable_hyp_map(uint32_t table);
uint32_t read_sctlr();
uint32_t read_hsctlr();
}
#pragma GCC visibility pop

namespace {

struct Params {
  uint32_t magic;
  uint32_t which;          // HANDOVER_* case
  uint32_t entry;          // startup_from_uefi in the loaded image
  uint32_t kernel_target;  // UefiHandOver r0
  uint32_t tree;           // where the tree copy goes (r1)
  uint32_t table;          // where the flat map goes (cases 2 and 3)
};

constexpr uint32_t kHarnessBroken = 3;
constexpr uint32_t kRamStart = 0x40000000;

[[noreturn]] void stop(const char* why) {
  probe::write_text("handover: ");
  probe::write_text(why);
  probe::write_text("\n");
  probe::exit_with_status(kHarnessBroken);
}

uint32_t load_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The tree as the stub would hand it over: a copy of its own, totalsize
// bytes long.
uint32_t copy_tree(const uint8_t* from, uint32_t to) {
  constexpr uint32_t kFdtMagic = 0xd00dfeed;
  if (load_be32(from) != kFdtMagic) stop("no device tree from QEMU");
  const uint32_t size = load_be32(from + 4);
  auto* out = reinterpret_cast<volatile uint8_t*>(to);
  for (uint32_t i = 0; i < size; ++i) out[i] = from[i];
  return size;
}

void build_section_map(uint32_t table) {
  auto* entry = reinterpret_cast<volatile uint32_t*>(table);
  for (uint32_t i = 0; i < SECTION_COUNT; ++i) {
    const uint32_t base = i << SECTION_SHIFT;
    entry[i] = base | (base >= kRamStart ? FLAT_RAM_SECTION : FLAT_DEVICE_SECTION);
  }
}

void build_lpae_map(uint32_t table) {
  auto* word = reinterpret_cast<volatile uint32_t*>(table);
  for (uint32_t i = 0; i < LPAE_BLOCKS; ++i) {
    const uint32_t base = i << LPAE_BLOCK_SHIFT;
    const bool ram = base >= kRamStart;
    word[2 * i] = base | LPAE_BLOCK | LPAE_ACCESS_FLAG | LPAE_AP_READ_WRITE |
                  (ram ? LPAE_INNER_SHAREABLE | HMAIR_NORMAL_INDEX << LPAE_ATTR_INDEX_SHIFT
                       : HMAIR_DEVICE_INDEX << LPAE_ATTR_INDEX_SHIFT);
    word[2 * i + 1] = ram ? 0 : LPAE_XN_HIGH;
  }
}

}  // namespace

extern "C" void harness_main(uint32_t cpsr, const uint8_t* qemu_tree) {
  const auto& params = *reinterpret_cast<const Params*>(HANDOVER_PARAMS_ADDRESS);
  if (params.magic != HANDOVER_PARAMS_MAGIC) stop("no parameter block");
  const bool hyp = (cpsr & CPSR_MODE_MASK) == CPSR_MODE_HYP;
  const bool wants_hyp =
      params.which == HANDOVER_HYP_MMU_ON || params.which == HANDOVER_HYP_MMU_OFF;
  if (hyp != wants_hyp) stop(wants_hyp ? "case needs HYP mode" : "case needs SVC mode");

  const uint32_t tree_size = copy_tree(qemu_tree, params.tree);
  switch (params.which) {
    case HANDOVER_SVC_MMU_OFF:
    case HANDOVER_HYP_MMU_OFF:
      break;
    case HANDOVER_SVC_MMU_ON:
      build_section_map(params.table);
      enable_svc_map(params.table);
      break;
    case HANDOVER_HYP_MMU_ON:
      build_lpae_map(params.table);
      enable_hyp_map(params.table);
      break;
    default:
      stop("unknown case");
  }
  // What startup_from_uefi is about to see, for the driver to compare with
  // the case.
  const uint32_t control = hyp ? read_hsctlr() : read_sctlr();
  probe::write_text(hyp ? "handover: entering startup_from_uefi mode=hyp mmu="
                        : "handover: entering startup_from_uefi mode=svc mmu=");
  probe::write_text((control & SCTLR_M) != 0 ? "on\n" : "off\n");
  enter_image(params.entry, params.kernel_target, params.tree, tree_size);
}
