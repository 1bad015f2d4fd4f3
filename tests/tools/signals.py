#!/usr/bin/env python3
"""SIGINT, SIGTERM and SIGHUP while a tool works: it prints one line, exits
with 128 + the signal, and leaves nothing it made, neither a file nor a
process.

    signals.py --build TARGET_BUILD_DIR --decode-payload TOOL --work DIR

Each run waits for an event that shows the tool at work before it sends
the signal: mkimage's xz (a stand-in on the PATH that reports its process
and then waits) has started; decode-payload and probe-config have opened
their input, a FIFO that the test holds open without writing.
"""

import os
import signal
import subprocess
import unittest

import tool_cases
from tool_cases import MKIMAGE, PROBE_CONFIG, alive, lay_out, listing

SLOW_XZ = """#!/bin/sh
echo $$ > "$XZ_STARTED"
exec sleep 600
"""


class Signals(unittest.TestCase):
    def interrupt(self, case_dir, argv, env, wait_for_work, signum):
        before = listing(case_dir)
        tool = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            with wait_for_work() as helper:
                tool.send_signal(signum)
                out, err = tool.communicate(timeout=60)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
        name = os.path.basename(argv[0])
        self.assertEqual(err.splitlines(),
                         ["%s: interrupted by %s" % (name, signal.Signals(signum).name)])
        self.assertEqual(tool.returncode, 128 + signum)
        self.assertEqual(listing(case_dir), before, "files left behind")
        return helper

    def test_each_tool_stops_cleanly_on_each_signal(self):
        for tool in ("mkimage", "decode-payload", "probe-config"):
            for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(tool=tool, signal=signal.Signals(signum).name):
                    case_dir = os.path.join(tool_cases.ARGS.work, "signal-%s-%d" % (tool, signum))
                    lay_out(case_dir)
                    getattr(self, "run_" + tool.replace("-", "_"))(case_dir, signum)
                    tool_cases.remove(case_dir)

    def run_mkimage(self, case_dir, signum):
        started = os.path.join(case_dir, "xz-started")
        os.mkfifo(started)
        slow = os.path.join(case_dir, "slow-bin")
        os.mkdir(slow)
        with open(os.path.join(slow, "xz"), "w") as f:
            f.write(SLOW_XZ)
        os.chmod(os.path.join(slow, "xz"), 0o755)
        env = dict(os.environ, TMPDIR=os.path.join(case_dir, "tmp"), XZ_STARTED=started,
                   PATH=slow + os.pathsep + os.environ["PATH"])
        argv = [MKIMAGE, "--build", tool_cases.ARGS.build, "--kernel",
                os.path.join(case_dir, "kernel"), "--out", os.path.join(case_dir, "o.img")]
        xz = XzStarted(started)
        try:
            self.interrupt(case_dir, argv, env, lambda: xz, signum)
            self.assertFalse(alive(xz.pid), "xz outlived mkimage")
        finally:
            xz.end()

    def run_with_fifo_input(self, case_dir, signum, argv_for):
        fifo = os.path.join(case_dir, "input.fifo")
        os.mkfifo(fifo)
        env = dict(os.environ, TMPDIR=os.path.join(case_dir, "tmp"))
        self.interrupt(case_dir, argv_for(fifo, os.path.join(case_dir, "out")), env,
                       lambda: FifoHeld(fifo), signum)

    def run_decode_payload(self, case_dir, signum):
        self.run_with_fifo_input(case_dir, signum,
                                 lambda fifo, out: [tool_cases.ARGS.decode_payload, fifo, out])

    def run_probe_config(self, case_dir, signum):
        self.run_with_fifo_input(case_dir, signum, lambda fifo, out: [PROBE_CONFIG, fifo, out])


class XzStarted:
    """Entered when the stand-in xz has reported its process."""

    def __init__(self, fifo):
        self.fifo = fifo
        self.pid = None

    def __enter__(self):
        with open(self.fifo) as f:
            self.pid = int(f.read())
        return self

    def __exit__(self, *exc):
        return False

    def end(self):
        if self.pid is not None and alive(self.pid):
            os.kill(self.pid, signal.SIGKILL)


class FifoHeld:
    """Entered when the tool has opened the FIFO for reading; it gets no
    byte until the block ends."""

    def __init__(self, fifo):
        self.fifo = fifo

    def __enter__(self):
        self.fd = os.open(self.fifo, os.O_WRONLY)
        return self

    def __exit__(self, *exc):
        os.close(self.fd)
        return False


if __name__ == "__main__":
    tool_cases.main()
