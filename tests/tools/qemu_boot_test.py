#!/usr/bin/env python3
"""tools/qemu-boot's ways out and what the user sees of a boot.

    qemu_boot_test.py --build TARGET_BUILD_DIR --uart-kernel FILE --work DIR

However qemu-boot ends (a signal, the timeout, the guest's exit), QEMU and
swtpm end with it and its work folder is gone: here QEMU is a stand-in on
the PATH that notes its pid and then waits to be killed, and each signal is
sent once that note is there. A real QEMU boots a kernel that writes on the
board's UART and over semihosting, and the probe on a board with a sound
chip.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import tool_cases
from tool_cases import QEMU_BOOT, ROOT, alive
# Stands in for QEMU: writes its pid (whole, by a rename), then waits.
FAKE_QEMU = """#!/bin/sh
echo $$ > "$QEMU_PID_FILE.new" && mv "$QEMU_PID_FILE.new" "$QEMU_PID_FILE"
exec sleep 600 >/dev/null 2>&1
"""
MODES = {"raw": [], "uboot": ["--uboot"], "firmware with a TPM": ["--firmware", "uboot", "--tpm"]}

def processes_naming(text):
    """The processes whose command line holds text."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if text.encode() in f.read():
                    found.append(int(entry))
        except (OSError, ValueError):
            pass
    return found


class WaysOut(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(tool_cases.ARGS.work, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(self.dir, ignore_errors=True)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        # swtpm's socket goes in the work folder, and a socket's path has
        # little room: TMPDIR is short.
        self.tmp = tempfile.mkdtemp(prefix="qemu-boot-test-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        fake = os.path.join(self.bin, "qemu-system-arm")
        with open(fake, "w") as f:
            f.write(FAKE_QEMU)
        os.chmod(fake, 0o755)
        self.image = os.path.join(self.dir, "image.bin")
        with open(self.image, "wb") as f:
            f.write(b"\0" * 64)
        self.pid_file = os.path.join(self.dir, "qemu.pid")

    def start(self, *options):
        if os.path.exists(self.pid_file):
            os.remove(self.pid_file)
        env = dict(os.environ, TMPDIR=self.tmp, QEMU_PID_FILE=self.pid_file,
                   PATH=self.bin + os.pathsep + os.environ["PATH"])
        # A session of its own, as a shell's job: SIGINT goes to the group,
        # as a Ctrl-C at the terminal would send it.
        return subprocess.Popen([QEMU_BOOT, self.image, *options], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, start_new_session=True)

    def qemu_pid(self, tool):
        while not os.path.exists(self.pid_file):
            if tool.poll() is not None:
                self.fail("qemu-boot ended first: %s" % tool.communicate()[1])
            time.sleep(0.01)
        with open(self.pid_file) as f:
            return int(f.read())

    def left_behind(self, qemu):
        """The processes and files left, after killing those processes."""
        running = [pid for pid in [qemu] + processes_naming(self.tmp) if alive(pid)]
        for pid in running:
            os.kill(pid, signal.SIGKILL)
        return running, os.listdir(self.tmp)

    def test_a_signal_ends_qemu_swtpm_and_the_work_folder(self):
        for mode, options in MODES.items():
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(mode=mode, signal=number.name):
                    tool = self.start(*options, "--timeout", "600")
                    qemu = self.qemu_pid(tool)
                    if number == signal.SIGINT:
                        os.killpg(tool.pid, number)
                    else:
                        tool.send_signal(number)
                    out, err = tool.communicate()
                    left = self.left_behind(qemu)
                    note = ["qemu-boot: serial console in %s.console.log" % self.image]
                    self.assertEqual(err.splitlines(), (note if "--firmware" in options else [])
                                     + ["qemu-boot: interrupted by %s" % number.name])
                    self.assertEqual(tool.returncode, 128 + number)
                    self.assertEqual(left, ([], []), "processes or files left")

    def test_the_timeout_ends_qemu_and_says_how_to_give_more_time(self):
        tool = self.start("--timeout", "0.5")
        qemu = self.qemu_pid(tool)
        out, err = tool.communicate()
        left = self.left_behind(qemu)
        self.assertEqual(err.splitlines(),
                         ["qemu-boot: timed out after 0.5 s (--timeout SECONDS gives more time)"])
        self.assertEqual(tool.returncode, 124)
        self.assertEqual(left, ([], []), "processes or files left")


class WhatTheUserSees(unittest.TestCase):
    def boot(self, *argv):
        return subprocess.run([QEMU_BOOT, *argv, "--timeout", "30"], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=60)

    def test_a_raw_boot_shows_the_serial_console_on_stderr_and_semihosting_on_stdout(self):
        run = self.boot(tool_cases.ARGS.uart_kernel)
        self.assertEqual(run.stdout, "uart kernel: over semihosting\n")
        self.assertEqual(run.stderr, "uart kernel: on the serial console\n")
        self.assertEqual(run.returncode, 0)

    def test_a_board_with_a_sound_chip_asks_for_no_audio_driver(self):
        probe = os.path.join(tool_cases.ARGS.build, "tests", "probe", "probe.bin")
        for board in ("vexpress-a9", "versatilepb"):
            with self.subTest(board):
                run = self.boot(probe, "--machine", board)
                self.assertIn("probe: ", run.stdout)
                self.assertEqual(run.stderr, "")


class MakeRun(unittest.TestCase):
    def image_of(self, kernel):
        """The image that make run builds for kernel and boots, from its
        commands."""
        plan = subprocess.run(["make", "-s", "-n", "-C", ROOT, "run", "KERNEL=" + kernel],
                              capture_output=True, text=True, check=True).stdout
        path = r'("[^"]+"|\S+)'
        built = [p.strip('"') for p in re.findall(r"tools/mkimage .*--out " + path, plan)]
        booted = {p.strip('"') for p in re.findall(r"tools/qemu-boot " + path, plan)}
        self.assertEqual(len(built), 1, plan)
        self.assertEqual(booted, set(built), plan)
        return built[0]

    def test_two_kernels_of_one_name_get_images_of_their_own(self):
        first = self.image_of(os.path.join(tool_cases.ARGS.work, "one", "zImage"))
        second = self.image_of(os.path.join(tool_cases.ARGS.work, "two", "zImage"))
        self.assertNotEqual(first, second)


if __name__ == "__main__":
    tool_cases.main(("--build", "--uart-kernel", "--work"))
