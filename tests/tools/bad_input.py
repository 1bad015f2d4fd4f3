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

import argparse
import lzma
import os
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MKIMAGE = os.path.join(ROOT, "tools", "mkimage")
QEMU_BOOT = os.path.join(ROOT, "tools", "qemu-boot")
FULL_SIZE = "16k"
# Lines that the listing inside a full folder's namespace prints per file.
LEFT = "left: "

ARGS = None

# (what, command, the one line expected on stderr, status, how it runs).
# {dir} is the case's folder, {full} the folder that is full, {kernel} a
# kernel that builds, {build} the target tree. "as_user": permission bits
# apply, also to root; "full": {full} is a full tmpfs; "no_xz": a PATH with
# python3 alone; "path:A,B": a PATH with python3, A and B; "full_tmp":
# {full} is a full tmpfs and TMPDIR; "no_stdout": stdout closed.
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
     "mkimage: xz not found on the PATH (Debian package xz-utils)", 1, "no_xz"),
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
     "qemu-boot: image {dir}/loop: cannot read it: Too many levels of symbolic links", 1, ""),
    ("qemu-boot: tree a symlink loop", [QEMU_BOOT, "{dir}/file", "--dtb", "{dir}/loop"],
     "qemu-boot: --dtb {dir}/loop: cannot read it: Too many levels of symbolic links", 1, ""),
    ("qemu-boot: missing initrd", [QEMU_BOOT, "{dir}/file", "--initrd", "{dir}/missing"],
     "qemu-boot: --initrd {dir}/missing: no such file", 1, ""),
    ("qemu-boot: empty image", [QEMU_BOOT, "{dir}/empty"],
     "qemu-boot: image {dir}/empty: empty", 1, ""),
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
     "qemu-boot: cannot write its work folder in {full}: No space left on device", 1,
     "full_tmp"),
] + [
    ("decode-payload: full output folder", ["{decode}", "{dir}/payload", "{full}/out"],
     "decode-payload: cannot write {full}/out", 2, "full"),
    ("decode-payload: output an existing folder", ["{decode}", "{dir}/payload", "{dir}/folder"],
     "decode-payload: cannot write {dir}/folder", 2, ""),
    ("decode-payload: output in a read-only folder",
     ["{decode}", "{dir}/payload", "{dir}/read-only/out"],
     "decode-payload: cannot write {dir}/read-only/out", 2, "as_user"),
]


def lay_out(case_dir):
    """The folder every case starts from."""
    shutil.rmtree(case_dir, ignore_errors=True)
    for folder in ("folder", "read-only", "full", "tmp", "bin"):
        os.makedirs(os.path.join(case_dir, folder))
    with open(os.path.join(case_dir, "file"), "w") as f:
        f.write("a file, not a folder\n")
    open(os.path.join(case_dir, "empty"), "w").close()
    os.symlink("loop", os.path.join(case_dir, "loop"))
    shutil.copyfile(os.path.join(ARGS.build, "tests", "probe", "probe.bin"),
                    os.path.join(case_dir, "unreadable"))
    # A payload that decodes to more than the full folder holds.
    with open(os.path.join(case_dir, "payload"), "wb") as f:
        f.write(lzma.compress(bytes(range(256)) * 4096, format=lzma.FORMAT_XZ,
                              check=lzma.CHECK_CRC32,
                              filters=[{"id": lzma.FILTER_LZMA2, "preset": 6}]))
    os.symlink(os.path.realpath(sys.executable), os.path.join(case_dir, "bin", "python3"))
    os.chmod(os.path.join(case_dir, "read-only"), 0o555)
    os.chmod(os.path.join(case_dir, "unreadable"), 0o000)


def listing(case_dir):
    found = []
    for top, folders, files in os.walk(case_dir):
        for name in folders + files:
            path = os.path.join(top, name)
            found.append((os.path.relpath(path, case_dir), os.lstat(path).st_size
                          if not os.path.isdir(path) else None))
    return sorted(found)


def namespaces_work():
    return subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode == 0


class BadInput(unittest.TestCase):
    def test_each_bad_input_gets_one_line_a_status_and_leaves_no_file(self):
        can_mount = namespaces_work()
        for number, (what, command, line, status, how) in enumerate(CASES):
            with self.subTest(what):
                if how in ("full", "full_tmp") and not can_mount:
                    self.skipTest("no mount namespace for a full folder here")
                case_dir = os.path.join(ARGS.work, "case-%02d" % number)
                lay_out(case_dir)
                values = {"dir": case_dir, "full": os.path.join(case_dir, "full"),
                          "build": ARGS.build, "decode": ARGS.decode_payload,
                          "kernel": os.path.join(ARGS.build, "tests", "probe", "probe.bin")}
                argv = [part.format(**values) for part in command]
                env = dict(os.environ, TMPDIR=os.path.join(case_dir, "tmp"))
                if how == "no_xz":
                    env["PATH"] = os.path.join(case_dir, "bin")
                if how.startswith("path:"):
                    env["PATH"] = os.path.join(case_dir, "bin")
                    for program in filter(None, how[len("path:"):].split(",")):
                        os.symlink(shutil.which(program), os.path.join(env["PATH"], program))
                if how == "full_tmp":
                    env["TMPDIR"] = values["full"]
                if how == "no_stdout":
                    argv = ["sh", "-c", 'exec "$@" >&-', "sh"] + argv
                if how == "as_user" and os.geteuid() == 0:
                    argv = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search",
                            "--"] + argv
                if how in ("full", "full_tmp"):
                    # Mount, run, then list what the tool left in the full folder.
                    argv = ["unshare", "-rm", "sh", "-c",
                            'mount -t tmpfs -o size=%s tavro-full "$0" || exit 99; "$@"; s=$?; '
                            'find "$0" -mindepth 1 -printf "%s%%P\\n"; exit $s'
                            % (FULL_SIZE, LEFT), values["full"]] + argv
                before = listing(case_dir)
                result = subprocess.run(argv, capture_output=True, text=True, env=env,
                                        stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(result.stderr.splitlines(), [line.format(**values)])
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout, "", "files left in the full folder")
                self.assertEqual(listing(case_dir), before, "files left behind")
                os.chmod(os.path.join(case_dir, "read-only"), 0o755)
                shutil.rmtree(case_dir)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--decode-payload", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
