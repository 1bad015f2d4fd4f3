#!/usr/bin/env python3
"""Where the tools write what they make: an output that is a symbolic link
is written at its target and stays a link, an output that is a device is
written in place and stays a device, and mkimage's temporary files work
in a TMPDIR of any name. Each result matches the tool's plain output.

    outputs.py --build TARGET_BUILD_DIR --decode-payload TOOL --work DIR
"""

import os
import stat
import subprocess
import unittest

import tool_cases
from tool_cases import MKIMAGE, PROBE_CONFIG, lay_out, listing

# Each tool with its input, "{out}" standing for the output.
TOOLS = {
    "mkimage": [MKIMAGE, "--build", "{build}", "--kernel", "{dir}/kernel", "--out", "{out}"],
    "decode-payload": ["{decode}", "{dir}/payload", "{out}"],
    "probe-config": [PROBE_CONFIG, "{dir}/probe", "{out}", "--size", "0x20000"],
}
# A TMPDIR with every character that the assembler, the linker's -Wl lists
# or a line-based format could take for syntax.
ODD_NAME = 'tmp "quoted" back\\slash, comma\nline'


class Outputs(unittest.TestCase):
    def make(self, case_dir, tool, out, tmp="tmp"):
        """Runs tool to out with TMPDIR tmp; returns the plain output (made
        to a new file with a plain TMPDIR) that it should match."""
        fill = dict(tool_cases.values(case_dir), out=os.path.join(case_dir, "plain"))
        argv = [part.format(**fill) for part in TOOLS[tool]]
        subprocess.run(argv, check=True, env=dict(os.environ, TMPDIR=os.path.join(case_dir, "tmp")))
        tmp = os.path.join(case_dir, tmp)
        os.makedirs(tmp, exist_ok=True)
        env = dict(os.environ, TMPDIR=tmp)
        with open(fill["out"], "rb") as f:
            plain = f.read()
        os.unlink(fill["out"])
        before = listing(case_dir)
        fill["out"] = out
        result = subprocess.run([part.format(**fill) for part in TOOLS[tool]],
                                capture_output=True, text=True, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(os.listdir(tmp), [], "files left in TMPDIR")
        return plain, before

    def for_each_tool(self, what, check):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                case_dir = os.path.join(tool_cases.ARGS.work, "%s-%s" % (what, tool))
                lay_out(case_dir)
                check(tool, case_dir)
                tool_cases.remove(case_dir)

    def test_a_link_is_written_at_its_target(self):
        self.for_each_tool("link", self.check_link)

    def check_link(self, tool, case_dir):
        for target in ("folder/existing", "folder/new"):
            with open(os.path.join(case_dir, "folder", "existing"), "wb") as f:
                f.write(b"an older output")
            link = os.path.join(case_dir, "link-" + os.path.basename(target))
            os.symlink(target, link)
            plain, before = self.make(case_dir, tool, link)
            self.assertTrue(os.path.islink(link))
            with open(os.path.join(case_dir, target), "rb") as f:
                self.assertEqual(f.read(), plain)
            after = [entry for entry in listing(case_dir) if entry[0] != target]
            self.assertEqual(after, [entry for entry in before if entry[0] != target],
                             "files left beside the link or the target")

    def test_a_device_is_written_in_place(self):
        if not tool_cases.can_make_devices():
            self.skipTest("device nodes are made as root only")
        self.for_each_tool("device", self.check_device)

    def check_device(self, tool, case_dir):
        device = os.path.join(case_dir, "dev-null")
        _, before = self.make(case_dir, tool, device)
        self.assertTrue(stat.S_ISCHR(os.lstat(device).st_mode), "the device was replaced")
        self.assertEqual(listing(case_dir), before, "files left behind")

    def test_mkimage_works_in_a_tmpdir_of_any_name(self):
        case_dir = os.path.join(tool_cases.ARGS.work, "odd-tmpdir")
        lay_out(case_dir)
        out = os.path.join(case_dir, "o.img")
        plain, _ = self.make(case_dir, "mkimage", out, tmp=ODD_NAME)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), plain)
        tool_cases.remove(case_dir)


if __name__ == "__main__":
    tool_cases.main()
