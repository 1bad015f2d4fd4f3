// A QEMU TCG plugin that counts the guest instructions executed, for the
// benchmark's ARM figure. Each translation block adds its instruction count
// to one counter, inline, every time it runs; at exit the total goes to the
// file named by the plugin's "out=FILE" argument (stderr without one).
//
//   qemu-system-arm ... -plugin count_insns.so,out=FILE
//
// The plugin interface is declared in tests/e2e/qemu_plugin.h.

#include "qemu_plugin.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_INTERFACE_VERSION;

static uint64_t executed;  // one vCPU: the benchmark boards have one
static char out_path[4096];

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                           qemu_plugin_tb_n_insns(tb));
}

static void report_total(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  FILE* f = out_path[0] != '\0' ? fopen(out_path, "w") : stderr;
  if (f == NULL) return;
  fprintf(f, "instructions %llu\n", (unsigned long long)executed);
  if (f != stderr) fclose(f);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const void* info, int argc,
                                           char** argv) {
  (void)info;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) != 0 || strlen(argv[i] + 4) >= sizeof(out_path)) {
      fprintf(stderr, "count_insns: unknown argument %s\n", argv[i]);
      return -1;
    }
    strcpy(out_path, argv[i] + 4);
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, report_total, NULL);
  return 0;
}
