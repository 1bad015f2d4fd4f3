#!/usr/bin/env python3
"""Steps of the end-to-end boots, called by ctest.

    e2e.py image --build DIR --out IMG [--size N] [--raw] [--damage] [--kernel K]
                 [--kernel-bss N] [--fill-after N] -- PROBE-CONFIG-ARGS
        configures (and pads) the probe, wraps it with tools/mkimage unless
        --raw, and with --damage flips bytes inside the image's XZ stream
        (inside the probe itself with --raw). --kernel-bss: the room the
        kernel needs above its bytes (default: the probe's stack).
        --fill-after appends N bytes of 0xff, so that the memory right above
        the image (its BSS, stack and heap) does not start out zero.
    e2e.py section-table --kernel ADDR --attrs A [--code N] [--wrong N] --out F
        writes the 16 KiB that the wrapper would leave below a kernel at ADDR.
    e2e.py boot [--status N] [--expect RE]... [--reject RE]... -- IMAGE QEMU-BOOT-ARGS
        boots with tools/qemu-boot, shows the report, checks status and text.
        A firmware boot (--firmware) also shows its serial console, each line
        as "console: LINE" without escape sequences and carriage returns,
        and the patterns see those lines after the report.
"""

import argparse
import os
import re
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")
PROBE_STACK_SIZE = 0x4000
XZ_MAGIC = b"\xfd7zXZ\x00"
HEADER_EXTENSION_AT = 0x38
# Terminal control in the firmware's console output: CSI sequences and the
# two-byte escapes (cursor save and restore, character sets).
TERMINAL_CONTROL = re.compile(r"\x1b(\[[0-9;?=]*[ -/]*[@-~]|[()][0-9A-Za-z]|[0-9A-Za-z=>])")


def number(text):
    return int(text, 0)


def damage_payload(path):
    """Flips bytes in the middle of the payload's XZ stream. The stream is
    the last XZ header before the decoded-size word that the header
    extension table points at (the decoder's own copy of the magic lies
    earlier, in read-only data)."""
    with open(path, "rb") as f:
        image = f.read()
    table = struct.unpack_from("<I", image, HEADER_EXTENSION_AT)[0]
    size_word = struct.unpack_from("<I", image, table + 8)[0]
    start = image.rfind(XZ_MAGIC, 0, size_word)
    if start < 0:
        sys.exit("e2e: no XZ stream before offset %#x" % size_word)
    damage_bytes(path, (start + size_word) // 2)


def damage_bytes(path, at):
    with open(path, "r+b") as f:
        f.seek(at)
        spoilt = bytes(b ^ 0x5a for b in f.read(16))
        f.seek(at)
        f.write(spoilt)


def make_image(args, probe_args):
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    probe_raw = os.path.join(args.build, "tests", "probe", "probe-raw.bin")
    kernel = args.out + ".probe" if not args.raw else args.out
    if args.kernel:
        kernel = args.kernel
    else:
        cmd = [sys.executable, os.path.join(TOOLS, "probe-config"), probe_raw, kernel]
        if args.size:
            cmd += ["--size", str(args.size)]
        subprocess.run(cmd + probe_args, check=True)
    if args.raw:
        if args.damage:
            damage_bytes(args.out, os.path.getsize(args.out) // 2)
        return
    subprocess.run([os.path.join(TOOLS, "mkimage"), "--build", args.build, "--kernel", kernel,
                    "--out", args.out, "--kernel-bss", str(args.kernel_bss)], check=True)
    if args.damage:
        damage_payload(args.out)
    if args.fill_after:
        with open(args.out, "ab") as f:
            f.write(b"\xff" * args.fill_after)


def section_table(args):
    """The table build_section_table leaves for a kernel at args.kernel."""
    base = (args.kernel - 0x4000) & ~0x3fff
    window = base & ~0x3ffff
    entries = []
    for i in range(4096):
        section = i << 20
        inside = window <= section < window + 0x10000000
        entries.append(section + (0xc00 + args.attrs if inside else 0xc12))
    if args.code is not None:
        for i in (args.code, args.code + 1):
            entries[i] = (i << 20) + 0xc00 + args.attrs
    if args.wrong is not None:
        entries[args.wrong] ^= 0x8
    with open(args.out, "wb") as f:
        f.write(struct.pack("<4096I", *entries))


def console_lines(path):
    """The serial console as "console: " lines, terminal control removed."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", errors="replace")
    except OSError:
        return ""
    text = TERMINAL_CONTROL.sub("", text).replace("\r", "")
    return "".join("console: %s\n" % line for line in text.split("\n") if line.strip())


def boot(args, rest):
    console = None
    if "--firmware" in rest:
        if "--serial-log" in rest:
            console = rest[rest.index("--serial-log") + 1]
        else:
            console = rest[0] + ".console.log"
            rest = rest[:1] + ["--serial-log", console] + rest[1:]
        if os.path.exists(console):
            os.remove(console)
    cmd = [os.path.join(TOOLS, "qemu-boot")] + rest
    print("e2e: " + " ".join(cmd), flush=True)
    run = subprocess.run(cmd, stdout=subprocess.PIPE, text=True, errors="replace")
    sys.stdout.write(run.stdout)
    if console:
        shown = console_lines(console)
        sys.stdout.write(shown)
        run.stdout += shown
    failed = []
    if run.returncode != args.status:
        failed.append("exit status %d, expected %d" % (run.returncode, args.status))
    expect = list(args.expect)
    if args.status == 0:
        expect.append(r"^probe: contract held$")
    for pattern in expect:
        if not re.search(pattern, run.stdout, re.M):
            failed.append("missing /%s/" % pattern)
    for pattern in args.reject:
        if re.search(pattern, run.stdout, re.M):
            failed.append("unexpected /%s/" % pattern)
    for line in failed:
        print("e2e: FAILED: " + line)
    return 1 if failed else 0


def main():
    argv = sys.argv[1:]
    rest = []
    if "--" in argv:
        cut = argv.index("--")
        argv, rest = argv[:cut], argv[cut + 1:]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="step", required=True)
    p = sub.add_parser("image")
    p.add_argument("--build", required=True, help="the target build tree")
    p.add_argument("--out", required=True)
    p.add_argument("--size", type=number)
    p.add_argument("--raw", action="store_true", help="the configured probe alone")
    p.add_argument("--kernel", help="wrap this kernel as it is instead of a configured probe")
    p.add_argument("--damage", action="store_true")
    p.add_argument("--kernel-bss", type=number, default=PROBE_STACK_SIZE)
    p.add_argument("--fill-after", type=number, default=0)
    p = sub.add_parser("section-table")
    p.add_argument("--kernel", type=number, required=True)
    p.add_argument("--attrs", type=number, required=True)
    p.add_argument("--code", type=number)
    p.add_argument("--wrong", type=number, help="index of an entry to spoil")
    p.add_argument("--out", required=True)
    p = sub.add_parser("boot")
    p.add_argument("--status", type=int, default=0)
    p.add_argument("--expect", action="append", default=[])
    p.add_argument("--reject", action="append", default=[])
    args = parser.parse_args(argv)
    if args.step == "image":
        make_image(args, rest)
    elif args.step == "section-table":
        section_table(args)
    else:
        return boot(args, rest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
