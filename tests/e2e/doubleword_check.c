// A QEMU TCG plugin that watches every LDRD and STRD the guest executes (ARM
// state) and counts those whose address is not a multiple of 8. ARMv5TE
// needs LDRD and STRD doubleword-aligned, but QEMU models the ARMv7 rule
// (a multiple of 4 will do) and never faults, so a boot from a loader
// address that is only 4-aligned would pass unnoticed without this check.
// At exit it writes "doubleword accesses N misaligned M" to QEMU's log,
// after one "misaligned doubleword: pc=P addr=A" line for each of the first
// few offenders.
//
//   qemu-system-arm ... -plugin doubleword_check.so -d plugin -D LOG
//
// The plugin interface is declared in qemu_plugin.h.

#include "qemu_plugin.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_INTERFACE_VERSION;

// ARM-state LDRD and STRD, immediate and register offset: cond 000P U?W0
// Rn Rt .... 11S1 with S = 0 for LDRD, 1 for STRD.
enum {
  DOUBLEWORD_MASK = 0x0e1000d0,
  DOUBLEWORD_BITS = 0x000000d0,
  WORD_SIZE_SHIFT = 2,
  DOUBLEWORD_ALIGN = 8,
  REPORTED_OFFENDERS = 8,
};

// One vCPU (the boards booted raw here have one): the two word accesses
// of a doubleword transfer arrive back to back, lower address first.
static uint64_t accesses;
static uint64_t misaligned;
static int awaiting_second_word;

static int is_doubleword_transfer(uint32_t insn) {
  return arm_condition(insn) != ARM_CONDITION_NEVER_SPACE &&
         (insn & DOUBLEWORD_MASK) == DOUBLEWORD_BITS;
}

static void on_access(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t vaddr,
                      void* pc) {
  (void)vcpu;
  if (qemu_plugin_mem_size_shift(info) == WORD_SIZE_SHIFT) {
    awaiting_second_word = !awaiting_second_word;
    if (!awaiting_second_word) return;
  }
  ++accesses;
  if (vaddr % DOUBLEWORD_ALIGN == 0) return;
  if (++misaligned <= REPORTED_OFFENDERS)
    plugin_printf("misaligned doubleword: pc=%#llx addr=%#llx\n",
                  (unsigned long long)(uintptr_t)pc, (unsigned long long)vaddr);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  for (size_t i = 0; i < qemu_plugin_tb_n_insns(tb); ++i) {
    struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    uint32_t word;
    if (!arm_insn_word(insn, &word) || !is_doubleword_transfer(word)) continue;
    qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW,
                                     (void*)(uintptr_t)qemu_plugin_insn_vaddr(insn));
  }
}

static void report(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  plugin_printf("doubleword accesses %llu misaligned %llu\n", (unsigned long long)accesses,
                (unsigned long long)misaligned);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const void* info, int argc,
                                           char** argv) {
  (void)info;
  (void)argv;
  if (argc != 0) {
    fprintf(stderr, "doubleword_check: takes no arguments\n");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, report, NULL);
  return 0;
}
