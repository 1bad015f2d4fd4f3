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
// No plugin header is packaged here, so the few entry points used are
// declared below, as QEMU's plugin interface version 1 defines them.

#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef uint32_t qemu_plugin_meminfo_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS = 0 };
enum qemu_plugin_mem_rw { QEMU_PLUGIN_MEM_RW = 3 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_mem_cb_t)(unsigned int vcpu_index, qemu_plugin_meminfo_t info,
                                          uint64_t vaddr, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const void* qemu_plugin_insn_data(const struct qemu_plugin_insn* insn);
size_t qemu_plugin_insn_size(const struct qemu_plugin_insn* insn);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_vcpu_mem_cb(struct qemu_plugin_insn* insn, qemu_plugin_vcpu_mem_cb_t cb,
                                      enum qemu_plugin_cb_flags flags, enum qemu_plugin_mem_rw rw,
                                      void* userdata);
unsigned int qemu_plugin_mem_size_shift(qemu_plugin_meminfo_t info);
void qemu_plugin_outs(const char* string);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb,
                                    void* userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

// ARM-state LDRD and STRD, immediate and register offset: cond 000P U?W0
// Rn Rt .... 11S1 with S = 0 for LDRD, 1 for STRD. Condition 0b1111 is
// another instruction space.
enum {
  DOUBLEWORD_MASK = 0x0e1000d0,
  DOUBLEWORD_BITS = 0x000000d0,
  CONDITION_SHIFT = 28,
  CONDITION_NEVER_SPACE = 0xf,
  ARM_INSN_SIZE = 4,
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
  return (insn >> CONDITION_SHIFT) != CONDITION_NEVER_SPACE &&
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
  if (++misaligned <= REPORTED_OFFENDERS) {
    char line[96];
    snprintf(line, sizeof line, "misaligned doubleword: pc=%#llx addr=%#llx\n",
             (unsigned long long)(uintptr_t)pc, (unsigned long long)vaddr);
    qemu_plugin_outs(line);
  }
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  for (size_t i = 0; i < qemu_plugin_tb_n_insns(tb); ++i) {
    struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    if (qemu_plugin_insn_size(insn) != ARM_INSN_SIZE) continue;
    uint32_t word;
    memcpy(&word, qemu_plugin_insn_data(insn), sizeof word);
    if (!is_doubleword_transfer(word)) continue;
    qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW,
                                     (void*)(uintptr_t)qemu_plugin_insn_vaddr(insn));
  }
}

static void report(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  char line[96];
  snprintf(line, sizeof line, "doubleword accesses %llu misaligned %llu\n",
           (unsigned long long)accesses, (unsigned long long)misaligned);
  qemu_plugin_outs(line);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const void* info, int argc,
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
