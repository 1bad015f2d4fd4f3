// A QEMU TCG plugin that checks the data-cache clean over the unpacked
// kernel. QEMU models no cache, so a boot that leaves the kernel's lines
// dirty in the data cache still runs there; this plugin reads what the
// guest does instead: every store into the kernel's range, the CP15 cache
// operations (c7) it executes, and the kernel's first instruction.
//
//   qemu-system-arm ... -plugin cache_check.so,kernel=A,size=N,line=L -d plugin -D LOG
//
// kernel and size give the kernel's range, line the processor's data-cache
// line (CTR's DminLine). When the instruction at kernel first runs, after
// stores into the range, it writes "cache check: kernel bytes written
// FIRST-LAST, " and then "cleaned before entry", "left dirty: C of N lines
// cleaned by address" (since the last store) or "dirty lines dropped by an
// invalidate"; "cache check: kernel not entered" at exit when it never ran.
//
// What the interface allows it to see (no register reads; an instruction's
// callback runs whether or not its condition passes):
// - A store marks the kernel dirty and restarts the count of line cleans.
// - A whole-cache clean (c7,c10,0, c7,c14,0, c7,c11,0, c7,c15,0), or a
//   test-and-clean read (c7,c10,3, c7,c14,3: QEMU answers it with "none
//   left"), cleans everything; counted only when unconditional.
// - A clean by address (c7,c10,1, c7,c14,1) cleans one line, but its
//   address is in a register: once there have been as many of them, since
//   the last store, as lines from the first to the last byte written, the
//   kernel counts as clean. That proves the count, not the addresses.
//   Unconditional ones only.
// - An invalidate (c7,c6 and c7,c7, opc2 0 to 2) while the kernel is dirty
//   drops its lines: a fault, conditional or not.
// Set/way cleans are not counted, so a processor cleaned that way fails.

#include <stdlib.h>

#include "qemu_plugin.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_INTERFACE_VERSION;

// MCR and MRC: cond 1110 opc1 L CRn Rt coproc opc2 1 CRm.
enum {
  REGISTER_TRANSFER_MASK = 0x0f000f10,
  REGISTER_TRANSFER_P15 = 0x0e000f10,
  TRANSFER_READ = 1u << 20,
  OPC1_SHIFT = 21,
  OPC1_MASK = 0x7,
  CRN_SHIFT = 16,
  CRN_MASK = 0xf,
  OPC2_SHIFT = 5,
  OPC2_MASK = 0x7,
  CRM_MASK = 0xf,
  CRN_CACHE = 7,
  CRM_INVALIDATE_DATA = 6,
  CRM_INVALIDATE_BOTH = 7,
  CRM_CLEAN_DATA = 10,
  CRM_CLEAN_UNIFIED = 11,
  CRM_CLEAN_INVALIDATE_DATA = 14,
  CRM_CLEAN_INVALIDATE_UNIFIED = 15,
  OPC2_WHOLE = 0,
  OPC2_BY_ADDRESS = 1,
  OPC2_BY_SET_WAY = 2,
  OPC2_TEST_AND_CLEAN = 3,
};

enum cache_op { NOT_CACHE_OP, CLEAN_WHOLE, CLEAN_LINE, INVALIDATE };

static uint64_t kernel_start, kernel_size, line_size;
static uint64_t first_written = UINT64_MAX, last_written;
static uint64_t line_cleans;
static int dirty, dropped, entered;

static enum cache_op classify(uint32_t word) {
  if ((word & REGISTER_TRANSFER_MASK) != REGISTER_TRANSFER_P15) return NOT_CACHE_OP;
  unsigned condition = arm_condition(word);
  unsigned opc1 = (word >> OPC1_SHIFT) & OPC1_MASK;
  unsigned crn = (word >> CRN_SHIFT) & CRN_MASK;
  unsigned opc2 = (word >> OPC2_SHIFT) & OPC2_MASK;
  unsigned crm = word & CRM_MASK;
  if (condition == ARM_CONDITION_NEVER_SPACE || opc1 != 0 || crn != CRN_CACHE)
    return NOT_CACHE_OP;
  int always = condition == ARM_CONDITION_ALWAYS;
  int clean_data = crm == CRM_CLEAN_DATA || crm == CRM_CLEAN_INVALIDATE_DATA;
  if (word & TRANSFER_READ)
    return always && clean_data && opc2 == OPC2_TEST_AND_CLEAN ? CLEAN_WHOLE : NOT_CACHE_OP;
  if ((crm == CRM_INVALIDATE_DATA || crm == CRM_INVALIDATE_BOTH) && opc2 <= OPC2_BY_SET_WAY)
    return INVALIDATE;
  if (!always) return NOT_CACHE_OP;
  int clean_unified = crm == CRM_CLEAN_UNIFIED || crm == CRM_CLEAN_INVALIDATE_UNIFIED;
  if ((clean_data || clean_unified) && opc2 == OPC2_WHOLE) return CLEAN_WHOLE;
  if (clean_data && opc2 == OPC2_BY_ADDRESS) return CLEAN_LINE;
  return NOT_CACHE_OP;
}

static void on_store(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t vaddr,
                     void* userdata) {
  (void)vcpu;
  (void)userdata;
  if (entered || vaddr < kernel_start || vaddr - kernel_start >= kernel_size) return;
  uint64_t last = vaddr + (1u << qemu_plugin_mem_size_shift(info)) - 1;
  if (vaddr < first_written) first_written = vaddr;
  if (last > last_written) last_written = last;
  dirty = 1;
  line_cleans = 0;
}

static uint64_t written_lines(void) {
  return last_written / line_size - first_written / line_size + 1;
}

static void on_cache_op(unsigned int vcpu, void* op) {
  (void)vcpu;
  if (entered || !dirty) return;
  switch ((enum cache_op)(uintptr_t)op) {
    case CLEAN_WHOLE:
      dirty = 0;
      break;
    case CLEAN_LINE:
      if (++line_cleans >= written_lines()) dirty = 0;
      break;
    case INVALIDATE:
      dropped = 1;
      break;
    default:
      break;
  }
}

static void on_kernel_entry(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  (void)userdata;
  if (entered || first_written == UINT64_MAX) return;
  entered = 1;
  char verdict[96];
  if (dropped)
    snprintf(verdict, sizeof verdict, "dirty lines dropped by an invalidate");
  else if (dirty)
    snprintf(verdict, sizeof verdict, "left dirty: %llu of %llu lines cleaned by address",
             (unsigned long long)line_cleans, (unsigned long long)written_lines());
  else
    snprintf(verdict, sizeof verdict, "cleaned before entry");
  plugin_printf("cache check: kernel bytes written %llx-%llx, %s\n",
                (unsigned long long)first_written, (unsigned long long)last_written, verdict);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  for (size_t i = 0; i < qemu_plugin_tb_n_insns(tb); ++i) {
    struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    qemu_plugin_register_vcpu_mem_cb(insn, on_store, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_W,
                                     NULL);
    if (qemu_plugin_insn_vaddr(insn) == kernel_start)
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_kernel_entry, QEMU_PLUGIN_CB_NO_REGS, NULL);
    uint32_t word;
    if (!arm_insn_word(insn, &word)) continue;
    enum cache_op op = classify(word);
    if (op != NOT_CACHE_OP)
      qemu_plugin_register_vcpu_insn_exec_cb(insn, on_cache_op, QEMU_PLUGIN_CB_NO_REGS,
                                             (void*)(uintptr_t)op);
  }
}

static void report(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  if (!entered) plugin_printf("cache check: kernel not entered\n");
}

static int parse_argument(const char* arg, const char* name, uint64_t* value) {
  size_t length = strlen(name);
  if (strncmp(arg, name, length) != 0 || arg[length] != '=') return 0;
  char* end;
  *value = strtoull(arg + length + 1, &end, 0);
  return *end == '\0' && end != arg + length + 1;
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const void* info, int argc,
                                           char** argv) {
  (void)info;
  int given = 0;
  for (int i = 0; i < argc; ++i) {
    if (parse_argument(argv[i], "kernel", &kernel_start) ||
        parse_argument(argv[i], "size", &kernel_size) ||
        parse_argument(argv[i], "line", &line_size)) {
      ++given;
      continue;
    }
    fprintf(stderr, "cache_check: unknown argument %s\n", argv[i]);
    return -1;
  }
  if (given != 3 || kernel_size == 0 || line_size == 0) {
    fprintf(stderr, "cache_check: needs kernel=ADDRESS,size=BYTES,line=BYTES\n");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, report, NULL);
  return 0;
}
