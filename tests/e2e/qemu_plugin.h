// The few entry points of QEMU's TCG plugin interface that our plugins use,
// as QEMU's plugin interface version 1 (QEMU 7.2) defines them: no plugin
// header is packaged here. Plus what every plugin of ours shares: the
// version word, the ARM-state instruction word, and a printf to QEMU's log.
//
// The interface gives no access to guest registers: a plugin sees the
// instructions as they are translated, when each one starts (whether or
// not its condition passes), and the addresses of memory accesses.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef uint32_t qemu_plugin_meminfo_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS = 0 };
enum qemu_plugin_mem_rw { QEMU_PLUGIN_MEM_R = 1, QEMU_PLUGIN_MEM_W = 2, QEMU_PLUGIN_MEM_RW = 3 };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_vcpu_mem_cb_t)(unsigned int vcpu_index, qemu_plugin_meminfo_t info,
                                          uint64_t vaddr, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op,
                                              void* ptr, uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const void* qemu_plugin_insn_data(const struct qemu_plugin_insn* insn);
size_t qemu_plugin_insn_size(const struct qemu_plugin_insn* insn);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn* insn,
                                            qemu_plugin_vcpu_udata_cb_t cb,
                                            enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_vcpu_mem_cb(struct qemu_plugin_insn* insn, qemu_plugin_vcpu_mem_cb_t cb,
                                      enum qemu_plugin_cb_flags flags, enum qemu_plugin_mem_rw rw,
                                      void* userdata);
unsigned int qemu_plugin_mem_size_shift(qemu_plugin_meminfo_t info);
void qemu_plugin_outs(const char* string);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb,
                                    void* userdata);

#define QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))
#define QEMU_PLUGIN_INTERFACE_VERSION 1

enum {
  ARM_INSN_SIZE = 4,
  ARM_CONDITION_SHIFT = 28,
  ARM_CONDITION_ALWAYS = 0xe,
  // Condition 0b1111 is another instruction space.
  ARM_CONDITION_NEVER_SPACE = 0xf,
};

// The instruction's word when it is an ARM-state (4-byte) instruction.
static inline int arm_insn_word(const struct qemu_plugin_insn* insn, uint32_t* word) {
  if (qemu_plugin_insn_size(insn) != ARM_INSN_SIZE) return 0;
  memcpy(word, qemu_plugin_insn_data(insn), sizeof *word);
  return 1;
}

static inline unsigned arm_condition(uint32_t word) { return word >> ARM_CONDITION_SHIFT; }

// One line of the plugin's output in QEMU's log (-d plugin -D FILE).
__attribute__((format(printf, 1, 2))) static inline void plugin_printf(const char* format, ...) {
  char line[160];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  qemu_plugin_outs(line);
}
