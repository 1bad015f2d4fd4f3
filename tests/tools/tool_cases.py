"""What the tool tests share: the folder each case starts from, its
listing, and the command line of the test scripts.

    SCRIPT.py --build TARGET_BUILD_DIR --decode-payload TOOL --work DIR
"""

import argparse
import hashlib
import lzma
import os
import shutil
import stat
import struct
import subprocess
import sys
import unittest
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MKIMAGE = os.path.join(ROOT, "tools", "mkimage")
QEMU_BOOT = os.path.join(ROOT, "tools", "qemu-boot")
PROBE_CONFIG = os.path.join(ROOT, "tools", "probe-config")
# An apparent size far beyond any kernel; sparse, so it costs no disk.
HUGE_SIZE = 3 << 30
# Device numbers of /dev/null and /dev/full.
DEVICES = {"null": (1, 3), "full": (1, 7)}

ARGS = None


def lzma2_zero_chunks(count):
    """LZMA2 data of count chunks of 2 MiB of zeros: the first resets all,
    the others only the state (they take the same bytes of input), so that
    a small stream decodes to a lot."""
    raw = lzma.compress(bytes(2 << 20), format=lzma.FORMAT_RAW,
                        filters=[{"id": lzma.FILTER_LZMA2, "preset": 0, "dict_size": 1 << 20}])
    first = raw[:-1]  # without the end byte
    # Control 0xa0 | size bits: state reset, no new properties, so no
    # properties byte after the sizes.
    again = bytes([0xa0 | first[0] & 0x1f]) + first[1:5] + first[6:]
    return first + again * (count - 1) + b"\0", count * (2 << 20)


def varint(n):
    out = b""
    while n >= 0x80:
        out += bytes([n & 0x7f | 0x80])
        n >>= 7
    return out + bytes([n])


def xz_stream_of(data, decoded_size):
    """One XZ stream, check none, one LZMA2 block (1 MiB dictionary)."""
    flags = b"\0\0"
    header = b"\xfd7zXZ\0" + flags + struct.pack("<I", zlib.crc32(flags))
    filters = bytes([0x00, 0x21, 0x01, 16])  # flags: one filter; LZMA2, dictionary 1 MiB
    body = filters + bytes(-(1 + len(filters) + 4) % 4)
    block_header = bytes([(1 + len(body) + 4) // 4 - 1]) + body
    block_header += struct.pack("<I", zlib.crc32(block_header))
    block = block_header + data + bytes(-len(data) % 4)
    index = b"\0" + varint(1) + varint(len(block_header) + len(data)) + varint(decoded_size)
    index += bytes(-len(index) % 4)
    index += struct.pack("<I", zlib.crc32(index))
    footer = struct.pack("<I", len(index) // 4 - 1) + flags
    return header + block + index + struct.pack("<I", zlib.crc32(footer)) + footer + b"YZ"


# A sound stream that decodes to 4 GiB + 2 MiB, in less than 1 MiB.
OVER_4_GIB = xz_stream_of(*lzma2_zero_chunks(2049))


def can_make_devices():
    return os.geteuid() == 0


def lay_out(case_dir):
    """The folder every case starts from."""
    shutil.rmtree(case_dir, ignore_errors=True)
    for folder in ("folder", "read-only", "full", "tmp", "bin"):
        os.makedirs(os.path.join(case_dir, folder))
    with open(os.path.join(case_dir, "file"), "w") as f:
        f.write("a file, not a folder\n")
    open(os.path.join(case_dir, "empty"), "w").close()
    probe = os.path.join(ARGS.build, "tests", "probe")
    shutil.copyfile(os.path.join(probe, "probe.bin"), os.path.join(case_dir, "unreadable"))
    shutil.copyfile(os.path.join(probe, "probe.bin"), os.path.join(case_dir, "kernel"))
    shutil.copyfile(os.path.join(probe, "probe-raw.bin"), os.path.join(case_dir, "probe"))
    # A kernel whose payload is more than the full folder holds.
    with open(os.path.join(case_dir, "noise"), "wb") as f:
        f.write(hashlib.shake_256(b"tavro-noise").digest(64 << 10))
    with open(os.path.join(case_dir, "huge"), "wb") as f:
        f.truncate(HUGE_SIZE)
    with open(os.path.join(case_dir, "over-4-gib.xz"), "wb") as f:
        f.write(OVER_4_GIB)
    # A payload that decodes to more than the full folder holds.
    with open(os.path.join(case_dir, "payload"), "wb") as f:
        f.write(lzma.compress(bytes(range(256)) * 4096, format=lzma.FORMAT_XZ,
                              check=lzma.CHECK_CRC32,
                              filters=[{"id": lzma.FILTER_LZMA2, "preset": 6}]))
    for link, target in (("kernel-link", "kernel"), ("payload-link", "payload"),
                         ("probe-link", "probe"), ("loop", "loop")):
        os.symlink(target, os.path.join(case_dir, link))
    os.link(os.path.join(case_dir, "kernel"), os.path.join(case_dir, "kernel-hard"))
    if can_make_devices():
        for name, (major, minor) in DEVICES.items():
            os.mknod(os.path.join(case_dir, "dev-" + name), 0o666 | stat.S_IFCHR,
                     os.makedev(major, minor))
    os.symlink(os.path.realpath(sys.executable), os.path.join(case_dir, "bin", "python3"))
    os.chmod(os.path.join(case_dir, "read-only"), 0o555)
    os.chmod(os.path.join(case_dir, "unreadable"), 0o000)


def values(case_dir):
    return {"dir": case_dir, "full": os.path.join(case_dir, "full"),
            "build": ARGS.build, "decode": ARGS.decode_payload,
            "kernel": os.path.join(ARGS.build, "tests", "probe", "probe.bin")}


def listing(case_dir):
    """Each name with its kind and, but for folders, its size."""
    found = []
    for top, folders, files in os.walk(case_dir):
        for name in folders + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            found.append((os.path.relpath(path, case_dir), stat.S_IFMT(info.st_mode),
                          None if stat.S_ISDIR(info.st_mode) else info.st_size))
    return sorted(found)


def remove(case_dir):
    os.chmod(os.path.join(case_dir, "read-only"), 0o755)
    shutil.rmtree(case_dir)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def namespaces_work():
    return subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode == 0


def main(options=("--build", "--decode-payload", "--work")):
    """Reads the script's options into ARGS and runs its tests."""
    global ARGS
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
