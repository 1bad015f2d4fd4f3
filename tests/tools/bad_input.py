#!/usr/bin/env python3
"""Bad input to the tools, as a user gives it: each answers with exactly one
line that names the problem and a non-zero status, and leaves no file
behind, neither an output nor a temporary file.

    bad_input.py --build TARGET_BUILD_DIR --decode-payload TOOL --work DIR

Every case runs in a folder of its own, laid out afresh, with TMPDIR inside
it, and the folder must look the same afterwards. A folder that refuses
writes is a mode-555 folder and an unreadable kernel a mode-000 file; as
root those cases run without the capabilities that override permission
bits. A full folder is a 16 KiB tmpfs in a mount namespace of the case's
own, listed from inside that namespace.
"""

import os
import resource
import shutil
import subprocess
import unittest

import tool_cases
from tool_cases import MKIMAGE, PROBE_CONFIG, QEMU_BOOT, lay_out, listing

FULL_SIZE = "16k"
# Lines that the listing inside a full folder's namespace prints per file.
LEFT = "left: "
# Address space for the Python tools in "limited" cases: far less than a
# huge input would take if it were read.
LIMITED_MEMORY = 1 << 30
# The largest payload of an image, and the room for its kernel.
PAYLOAD_MAX = 33536575
KERNEL_ROOM = 33533952

# (what, command, the one line expected on stderr, status, how it runs).
# {dir} is the case's folder (laid out by tool_cases.lay_out), {full} the
# folder that is full, {kernel} a kernel that builds, {build} the target
# tree. "as_user": permission bits apply, also to root; "full": {full} is a
# full tmpfs; "full_tmp": and TMPDIR; "path:A,B": a PATH with python3, A
# and B ("path:": python3 alone); "no_stdout": stdout closed;
# "limited": the tool has LIMITED_MEMORY of address space; "devices":
# {dir}/dev-null and {dir}/dev-full are device nodes (made as root only).
MK = [MKIMAGE, "--build", "{build}", "--kernel", "{kernel}"]
CASES = [
    ("mkimage: output under a file", MK + ["--out", "{dir}/file/o.img"],
     "mkimage: --out {dir}/file/o.img: {dir}/file is not a folder", 1, ""),
    ("mkimage: output deeper under a file", MK + ["--out", "{dir}/file/a/o.img"],
     "mkimage: --out {dir}/file/a/o.img: {dir}/file is not a folder", 1, ""),
    ("mkimage: output an existing folder", MK + ["--out", "{dir}/folder"],
     "mkimage: --out {dir}/folder: is a folder", 1, ""),
    ("mkimage: ELF in a missing folder", MK + ["--out", "{dir}/o.img", "--elf", "{dir}/no/o.elf"],
     "mkimage: --elf {dir}/no/o.elf: no such folder {dir}/no", 1, ""),
    ("mkimage: ELF an existing folder", MK + ["--out", "{dir}/o.img", "--elf", "{dir}/folder"],
     "mkimage: --elf {dir}/folder: is a folder", 1, ""),
    ("mkimage: read-only output folder", MK + ["--out", "{dir}/read-only/o.img"],
     "mkimage: cannot write {dir}/read-only/o.img: Permission denied", 1, "as_user"),
    ("mkimage: ELF in a read-only folder",
     MK + ["--out", "{dir}/o.img", "--elf", "{dir}/read-only/o.elf"],
     "mkimage: cannot write {dir}/read-only/o.elf: Permission denied", 1, "as_user"),
    ("mkimage: full output folder", MK + ["--out", "{full}/o.img"],
     "mkimage: cannot write {full}/o.img: No space left on device", 1, "full"),
    ("mkimage: unreadable kernel",
     [MKIMAGE, "--build", "{build}", "--kernel", "{dir}/unreadable", "--out", "{dir}/o.img"],
     "mkimage: kernel {dir}/unreadable: cannot read it: Permission denied", 1, "as_user"),
    ("mkimage: no xz", MK + ["--out", "{dir}/o.img"],
     "mkimage: xz not found on the PATH (Debian package xz-utils)", 1, "path:"),
    ("mkimage: full TMPDIR",
     [MKIMAGE, "--build", "{build}", "--kernel", "{dir}/noise", "--out", "{dir}/o.img"],
     "mkimage: cannot write in TMPDIR {full}: No space left on device", 1, "full full_tmp"),
    ("mkimage: output the kernel", MK[:-1] + ["{dir}/kernel", "--out", "{dir}/kernel"],
     "mkimage: --out {dir}/kernel: the same file as --kernel {dir}/kernel", 1, ""),
    ("mkimage: output a link to the kernel",
     MK[:-1] + ["{dir}/kernel", "--out", "{dir}/kernel-link"],
     "mkimage: --out {dir}/kernel-link: the same file as --kernel {dir}/kernel", 1, ""),
    ("mkimage: ELF a hard link of the kernel",
     MK[:-1] + ["{dir}/kernel", "--out", "{dir}/o.img", "--elf", "{dir}/kernel-hard"],
     "mkimage: --elf {dir}/kernel-hard: the same file as --kernel {dir}/kernel", 1, ""),
    ("mkimage: output a full device", MK + ["--out", "{dir}/dev-full"],
     "mkimage: cannot write {dir}/dev-full: No space left on device", 1, "devices"),
    ("mkimage: kernel a symbolic link loop", MK[:-1] + ["{dir}/loop", "--out", "{dir}/o.img"],
     "mkimage: kernel {dir}/loop: symbolic link loop", 1, ""),
    ("mkimage: output a symbolic link loop", MK + ["--out", "{dir}/loop"],
     "mkimage: --out {dir}/loop: symbolic link loop", 1, ""),
    ("mkimage: a 3 GiB kernel", MK[:-1] + ["{dir}/huge", "--out", "{dir}/o.img"],
     "mkimage: kernel {dir}/huge: too large: %d bytes + 0 bytes BSS exceed the %d bytes "
     "(32 MiB - 0x5000) reserved for it" % (tool_cases.HUGE_SIZE, KERNEL_ROOM), 1, "limited"),
] + [
    ("mkimage: --kernel-bss %r" % size, MK + ["--out", "{dir}/o.img", "--kernel-bss", size],
     "mkimage: --kernel-bss: not a number (decimal or 0x hexadecimal): %r" % size, 1, "")
    for size in ("0b101", "0o7", "1_000", "+5", " 5", "5 ", "0x", "-1", "12k")
] + [
    ("qemu-boot: missing image%s" % (" " + " ".join(mode) if mode else ""),
     [QEMU_BOOT, "{dir}/missing.img", *mode, "--timeout", "5"],
     "qemu-boot: image {dir}/missing.img: no such file", 1, "")
    for mode in ([], ["--uboot"], ["--firmware", "uboot"], ["--firmware", "edk2"])
] + [
    ("qemu-boot: image a folder", [QEMU_BOOT, "{dir}/folder", "--uboot"],
     "qemu-boot: image {dir}/folder: not a regular file", 1, ""),
    ("qemu-boot: edk2 in HYP mode", [QEMU_BOOT, "{dir}/file", "--firmware", "edk2", "--hyp"],
     "qemu-boot: --firmware edk2 --hyp: Debian's edk2 for 32-bit ARM stops after its banner "
     "when the board has virtualization on; --firmware uboot --hyp gives a HYP-mode UEFI boot",
     2, ""),
] + [
    ("qemu-boot: --timeout %s" % timeout, [QEMU_BOOT, "{dir}/file", "--timeout", timeout],
     "qemu-boot: --timeout %s: not a positive number of seconds" % timeout, 2, "")
    for timeout in ("-1", "0", "nan", "inf")
] + [
    ("qemu-boot: %s %s" % (option, value), [QEMU_BOOT, "{dir}/file", option, value],
     "qemu-boot: %s %s: not an address from 0 to 0xffffffff" % (option, value), 2, "")
    for option, value in (("--loader-addr", "abc"), ("--loader-addr", "-5"),
                          ("--loader-addr", "0x1ffffffff"), ("--dtb-addr", "0x100000000"))
] + [
    ("qemu-boot: --hyp on %s" % board, [QEMU_BOOT, "{dir}/file", "--machine", board, "--hyp"],
     "qemu-boot: --hyp --machine %s: only virt enters an image in HYP mode "
     "(QEMU starts it in SVC elsewhere)" % board, 2, "")
    for board in ("vexpress-a15", "vexpress-a15,secure=on", "versatilepb")
] + [
    ("qemu-boot: unknown firmware", [QEMU_BOOT, "{dir}/file", "--firmware", "bios"],
     "qemu-boot: argument --firmware: invalid choice: 'bios' (choose from 'edk2', 'uboot')",
     2, ""),
    ("qemu-boot: TPM without firmware", [QEMU_BOOT, "{dir}/file", "--tpm"],
     "qemu-boot: --tpm needs --firmware", 2, ""),
    ("qemu-boot: image a symlink loop", [QEMU_BOOT, "{dir}/loop"],
     "qemu-boot: image {dir}/loop: symbolic link loop", 1, ""),
    ("qemu-boot: tree a symlink loop", [QEMU_BOOT, "{dir}/file", "--dtb", "{dir}/loop"],
     "qemu-boot: --dtb {dir}/loop: symbolic link loop", 1, ""),
    ("qemu-boot: missing initrd", [QEMU_BOOT, "{dir}/file", "--initrd", "{dir}/missing"],
     "qemu-boot: --initrd {dir}/missing: no such file", 1, ""),
    ("qemu-boot: empty image", [QEMU_BOOT, "{dir}/empty"],
     "qemu-boot: image {dir}/empty: the file is empty", 1, ""),
    ("qemu-boot: stdout closed", [QEMU_BOOT, "{dir}/file"],
     "qemu-boot: stdout is closed: the guest's semihosting output goes there", 1, "no_stdout"),
    ("qemu-boot: no QEMU", [QEMU_BOOT, "{dir}/file"],
     "qemu-boot: qemu-system-arm not found on the PATH (Debian package qemu-system-arm)", 1,
     "path:"),
    ("qemu-boot: no mkenvimage", [QEMU_BOOT, "{dir}/file", "--uboot"],
     "qemu-boot: mkenvimage not found on the PATH (Debian package u-boot-tools)", 1,
     "path:qemu-system-arm"),
    ("qemu-boot: no swtpm", [QEMU_BOOT, "{dir}/file", "--firmware", "edk2", "--tpm"],
     "qemu-boot: swtpm not found on the PATH (Debian package swtpm)", 1,
     "path:qemu-system-arm"),
    ("qemu-boot: full TMPDIR", [QEMU_BOOT, "{dir}/file", "--uboot"],
     "qemu-boot: cannot write in TMPDIR {full}: No space left on device", 1,
     "full full_tmp"),
] + [
    ("decode-payload: full output folder", ["{decode}", "{dir}/payload", "{full}/out"],
     "decode-payload: cannot write {full}/out: No space left on device", 2, "full"),
    ("decode-payload: output an existing folder", ["{decode}", "{dir}/payload", "{dir}/folder"],
     "decode-payload: cannot write {dir}/folder: Is a directory", 2, ""),
    ("decode-payload: output in a read-only folder",
     ["{decode}", "{dir}/payload", "{dir}/read-only/out"],
     "decode-payload: cannot write {dir}/read-only/out: Permission denied", 2, "as_user"),
    ("decode-payload: output the input", ["{decode}", "{dir}/payload", "{dir}/payload"],
     "decode-payload: {dir}/payload is the same file as {dir}/payload", 2, ""),
    ("decode-payload: output a link to the input",
     ["{decode}", "{dir}/payload", "{dir}/payload-link"],
     "decode-payload: {dir}/payload-link is the same file as {dir}/payload", 2, ""),
    ("decode-payload: output a full device", ["{decode}", "{dir}/payload", "{dir}/dev-full"],
     "decode-payload: cannot write {dir}/dev-full: No space left on device", 2, "devices"),
    ("decode-payload: input a symbolic link loop", ["{decode}", "{dir}/loop", "{dir}/out"],
     "decode-payload: cannot read {dir}/loop: symbolic link loop", 2, ""),
    ("decode-payload: output a symbolic link loop", ["{decode}", "{dir}/payload", "{dir}/loop"],
     "decode-payload: cannot write {dir}/loop: symbolic link loop", 2, ""),
] + [
    ("decode-payload: endless input %s" % endless, ["{decode}", endless, "{dir}/out"],
     "decode-payload: %s: larger than the largest payload of an image (%d bytes)"
     % (endless, PAYLOAD_MAX), 2, "")
    for endless in ("/dev/zero", "/dev/urandom")
] + [
    ("decode-payload: a stream of more than 4 GiB", ["{decode}", "{dir}/over-4-gib.xz", "{dir}/out"],
     "decode-payload: {dir}/over-4-gib.xz: too large: its index declares 4297064448 decoded "
     "bytes, more than the decoder's 4294967295", 1, ""),
    ("probe-config: missing input", [PROBE_CONFIG, "{dir}/missing", "{dir}/out"],
     "probe-config: IN {dir}/missing: no such file", 1, ""),
    ("probe-config: input a symbolic link loop", [PROBE_CONFIG, "{dir}/loop", "{dir}/out"],
     "probe-config: IN {dir}/loop: symbolic link loop", 1, ""),
    ("probe-config: output the input", [PROBE_CONFIG, "{dir}/probe", "{dir}/probe-link"],
     "probe-config: OUT {dir}/probe-link: the same file as IN {dir}/probe", 1, ""),
    ("probe-config: output the initrd",
     [PROBE_CONFIG, "{dir}/probe", "{dir}/file", "--initrd", "{dir}/file"],
     "probe-config: OUT {dir}/file: the same file as --initrd {dir}/file", 1, ""),
    ("probe-config: output a full device", [PROBE_CONFIG, "{dir}/probe", "{dir}/dev-full"],
     "probe-config: cannot write {dir}/dev-full: No space left on device", 1, "devices"),
    ("probe-config: full output folder", [PROBE_CONFIG, "{dir}/probe", "{full}/out"],
     "probe-config: cannot write {full}/out: No space left on device", 1, "full"),
    ("probe-config: endless input", [PROBE_CONFIG, "/dev/zero", "{dir}/out"],
     "probe-config: /dev/zero: larger than the %d bytes an image has for a kernel" % KERNEL_ROOM,
     1, "limited"),
    ("probe-config: --size beyond the room",
     [PROBE_CONFIG, "{dir}/probe", "{dir}/out", "--size", "0x40000000"],
     "probe-config: --size 1073741824: more than the %d bytes an image has for a kernel"
     % KERNEL_ROOM, 1, "limited"),
]


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (LIMITED_MEMORY, LIMITED_MEMORY))


class BadInput(unittest.TestCase):
    def test_each_bad_input_gets_one_line_a_status_and_leaves_no_file(self):
        can_mount = tool_cases.namespaces_work()
        for number, (what, command, line, status, how) in enumerate(CASES):
            with self.subTest(what):
                how = how.split()
                if "full" in how and not can_mount:
                    self.skipTest("no mount namespace for a full folder here")
                if "devices" in how and not tool_cases.can_make_devices():
                    self.skipTest("device nodes are made as root only")
                case_dir = os.path.join(tool_cases.ARGS.work, "case-%02d" % number)
                lay_out(case_dir)
                values = tool_cases.values(case_dir)
                argv = [part.format(**values) for part in command]
                env = dict(os.environ, TMPDIR=os.path.join(case_dir, "tmp"))
                if "full_tmp" in how:
                    env["TMPDIR"] = values["full"]
                for word in how:
                    if word.startswith("path:"):
                        env["PATH"] = os.path.join(case_dir, "bin")
                        for program in filter(None, word[len("path:"):].split(",")):
                            os.symlink(shutil.which(program),
                                       os.path.join(env["PATH"], program))
                if "no_stdout" in how:
                    argv = ["sh", "-c", 'exec "$@" >&-', "sh"] + argv
                if "as_user" in how and os.geteuid() == 0:
                    argv = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search",
                            "--"] + argv
                if "full" in how:
                    # Mount, run, then list what the tool left in the full folder.
                    argv = ["unshare", "-rm", "sh", "-c",
                            'mount -t tmpfs -o size=%s tavro-full "$0" || exit 99; "$@"; s=$?; '
                            'find "$0" -mindepth 1 -printf "%s%%P\\n"; exit $s'
                            % (FULL_SIZE, LEFT), values["full"]] + argv
                before = listing(case_dir)
                result = subprocess.run(argv, capture_output=True, text=True, env=env,
                                        stdin=subprocess.DEVNULL, timeout=60,
                                        preexec_fn=limit_memory if "limited" in how else None)
                self.assertEqual(result.stderr.splitlines(), [line.format(**values)])
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout, "", "files left in the full folder")
                self.assertEqual(listing(case_dir), before, "files left behind")
                tool_cases.remove(case_dir)


if __name__ == "__main__":
    tool_cases.main()
