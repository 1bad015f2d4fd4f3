#!/usr/bin/env python3
"""Checks on images that tools/mkimage links: the boot-image header, the
HeaderExtensionTable, the PE32 header (read with pefile, an independent PE
reader), the payload, the code order and reach that the start-up path
relies on, and the global offset table; and how mkimage treats bad kernels.

    check_image.py --build TARGET_BUILD_DIR --work DIR [unittest args]
"""

import argparse
import lzma
import os
import random
import struct
import subprocess
import sys
import unittest

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from elf32 import SHF_ALLOC, STT_FUNC, Elf32  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MKIMAGE = os.path.join(ROOT, "tools", "mkimage")
R_ARM_ABS32 = 2

# The image objects that the global offset table may hold.
GOT_OBJECTS = {"payload_start", "payload_end", "halt_with_message", "heap_low", "heap_high",
               "heap_cursor", "heap_live_blocks", "crc32_lookup", "__stack_chk_guard"}
# The start-up code in the order the path relies on.
STARTUP_ORDER = ["startup_entry", "choose_kernel_target", "test_kernel_overlap",
                 "relocate_above_kernel", "apply_load_displacement", "clear_uninitialised_data",
                 "unpack_and_hand_over", "turn_caches_on", "dispatch_cache_routine",
                 "ProcessorTable", "turn_caches_off", "flush_caches_to_memory",
                 "hyp_handover_vectors", "hand_over_to_kernel", "startup_from_uefi"]

ARGS = None


def mkimage(kernel, out, bss=None, elf=None):
    command = [sys.executable, MKIMAGE, "--build", ARGS.build, "--kernel", kernel, "--out", out]
    if bss is not None:
        command += ["--kernel-bss", str(bss)]
    if elf:
        command += ["--elf", elf]
    return subprocess.run(command, capture_output=True, text=True)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def test_kernel():
    with open(os.path.join(ARGS.build, "image", "sample_kernel.bin"), "rb") as f:
        start = f.read()
    rng = random.Random(1)
    return start + bytes(rng.randrange(256) for _ in range(5001))


class LinkedImage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kernel = test_kernel()
        kernel_path = write(os.path.join(ARGS.work, "kernel.bin"), cls.kernel)
        cls.image_path = os.path.join(ARGS.work, "image.bin")
        elf_path = os.path.join(ARGS.work, "image.elf")
        result = mkimage(kernel_path, cls.image_path, bss=0x38F78, elf=elf_path)
        if result.returncode != 0:
            raise RuntimeError(result.stderr)
        with open(cls.image_path, "rb") as f:
            cls.image = f.read()
        cls.elf = Elf32(elf_path)
        cls.sym = cls.elf.symbol

    def u32(self, offset):
        return struct.unpack_from("<I", self.image, offset)[0]

    def test_boot_image_header(self):
        image = self.image
        self.assertEqual(image[:2], b"MZ")
        self.assertEqual([self.u32(i) for i in range(0, 0x20, 4)],
                         [0xE2255A4D] * 2 + [0xE1A00000] * 6)
        branch = self.u32(0x20)
        self.assertEqual(branch >> 24, 0xEA)  # B, always
        offset = ((branch & 0xFFFFFF) ^ 0x800000) - 0x800000
        self.assertEqual(0x20 + 8 + 4 * offset, 0x1000)
        self.assertEqual(self.u32(0x24), 0x016F2818)
        self.assertEqual(self.u32(0x28), 0)
        self.assertEqual(self.u32(0x2C), len(image))  # a loader copies the whole file
        self.assertEqual(image[0x30:0x34], bytes([1, 2, 3, 4]))
        self.assertEqual(self.u32(0x34), 0x45454545)
        self.assertEqual(self.u32(0x3C), 0x40)
        self.assertEqual([self.u32(0x138), self.u32(0x13C)], [0xE320F000] * 2)
        self.assertEqual(image[0x140:0x1000], bytes(0x1000 - 0x140))

    def test_extension_table_and_payload(self):
        table = self.u32(0x38)
        self.assertEqual(table % 4, 0)
        words = struct.unpack_from("<7I", self.image, table)
        size_word = self.sym("payload_size_word")
        self.assertEqual(words, (6, 0x5A534C4B, size_word, 0x38F78, 0x8000, 0x10000, 0))
        self.assertEqual(self.image[table + 4:table + 8], b"KLSZ")
        # Right after the last function.
        code_end = max(s.value + s.size for s in self.elf.symbols
                       if s.kind == STT_FUNC and s.value < table)
        self.assertEqual(table, (code_end + 3) & ~3)
        # The payload: an XZ stream with CRC32 check and the BCJ-ARM filter,
        # then the decoded size, byte-aligned.
        start, end = self.sym("payload_start"), self.sym("payload_end")
        self.assertEqual(size_word, end - 4)
        self.assertEqual(struct.unpack_from("<I", self.image, size_word)[0], len(self.kernel))
        stream = self.image[start:size_word]
        self.assertEqual(stream[:6], b"\xfd7zXZ\0")
        self.assertEqual(stream[7], 1)  # stream flags: CRC32
        self.assertEqual(lzma.decompress(stream, format=lzma.FORMAT_XZ), self.kernel)
        block_flags = stream[13]
        self.assertEqual(block_flags & 3, 1)  # two filters
        self.assertEqual(stream[14], 0x07)  # the first is BCJ-ARM
        self.assertEqual(self.image[end:self.sym("got_begin")],
                         bytes(self.sym("got_begin") - end))

    def test_pe_header(self):
        pe = pefile.PE(data=self.image)
        fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
        self.assertEqual(pe.DOS_HEADER.e_lfanew, 0x40)
        self.assertEqual((fh.Machine, fh.NumberOfSections, fh.TimeDateStamp,
                          fh.PointerToSymbolTable, fh.NumberOfSymbols,
                          fh.SizeOfOptionalHeader, fh.Characteristics),
                         (0x1C2, 2, 0, 0, 0, 0x90, 0x306))
        got_begin = self.sym("got_begin")
        heap_end = self.sym("decompressor_heap_end")
        self.assertEqual(oh.Magic, 0x10B)
        self.assertEqual((oh.MajorLinkerVersion, oh.MinorLinkerVersion), (2, 20))
        self.assertEqual(oh.SizeOfCode, got_begin - 0x1000)
        self.assertEqual(oh.SizeOfUninitializedData, 0)
        self.assertEqual(oh.AddressOfEntryPoint, self.sym("uefi_boot_main"))
        self.assertEqual(oh.AddressOfEntryPoint % 4, 0)  # ARM state
        self.assertEqual((oh.BaseOfCode, oh.BaseOfData, oh.ImageBase), (0x1000, got_begin, 0))
        self.assertEqual((oh.SectionAlignment, oh.FileAlignment), (0x1000, 0x200))
        self.assertEqual((oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion,
                          oh.MajorImageVersion, oh.MinorImageVersion,
                          oh.MajorSubsystemVersion, oh.MinorSubsystemVersion,
                          oh.Reserved1), (0, 0, 1, 0, 0, 0, 0))
        self.assertEqual((oh.SizeOfHeaders, oh.CheckSum, oh.Subsystem, oh.DllCharacteristics),
                         (0x1000, 0, 10, 0))
        self.assertEqual((oh.SizeOfStackReserve, oh.SizeOfStackCommit, oh.SizeOfHeapReserve,
                          oh.SizeOfHeapCommit, oh.LoaderFlags), (0, 0, 0, 0, 0))
        self.assertEqual(oh.NumberOfRvaAndSizes, 6)
        self.assertEqual([(d.VirtualAddress, d.Size) for d in oh.DATA_DIRECTORY], [(0, 0)] * 6)
        # The heap belongs to the image under UEFI too.
        self.assertEqual(oh.SizeOfImage % 0x1000, 0)
        self.assertGreaterEqual(oh.SizeOfImage, heap_end)
        self.assertLess(oh.SizeOfImage - heap_end, 0x1000)

        text, data = pe.sections
        self.assertEqual(text.Name.rstrip(b"\0"), b".text")
        self.assertEqual((text.VirtualAddress, text.PointerToRawData), (0x1000, 0x1000))
        self.assertEqual((text.Misc_VirtualSize, text.SizeOfRawData), (oh.SizeOfCode,) * 2)
        self.assertEqual(text.Characteristics, 0x60000020)
        self.assertEqual(data.Name.rstrip(b"\0"), b".data")
        self.assertEqual((data.VirtualAddress, data.PointerToRawData), (got_begin, got_begin))
        self.assertEqual(data.SizeOfRawData % 0x200, 0)
        self.assertGreaterEqual(got_begin + data.SizeOfRawData, self.sym("got_limit"))
        self.assertEqual(data.Misc_VirtualSize, heap_end - got_begin)
        self.assertEqual(oh.SizeOfInitializedData, data.Misc_VirtualSize)
        self.assertEqual(data.Characteristics, 0xC0000040)
        for s in (text, data):
            self.assertEqual((s.PointerToRelocations, s.PointerToLinenumbers,
                              s.NumberOfRelocations, s.NumberOfLinenumbers), (0, 0, 0, 0))
        self.assertEqual(data.PointerToRawData + data.SizeOfRawData, len(self.image))

    def test_data_bss_stack_heap(self):
        s = self.sym
        self.assertEqual((s("image_data_end") - s("got_begin")) % 0x200, 0)
        self.assertEqual(s("bss_begin"), s("image_data_end"))
        for name in ("heap_low", "heap_high", "heap_cursor", "heap_live_blocks", "crc32_lookup"):
            self.assertTrue(s("bss_begin") <= s(name) < s("bss_limit"), name)
        self.assertGreaterEqual(s("startup_stack_top") - s("bss_limit"), 0x1000)
        self.assertLess(s("startup_stack_top") - s("bss_limit"), 0x1008)
        self.assertEqual(s("startup_stack_top") % 8, 0)
        self.assertEqual(s("decompressor_heap_end") - s("startup_stack_top"), 0x10000)

    def test_start_up_code_order_reach_and_alignment(self):
        s = self.sym
        addresses = [s(name) for name in STARTUP_ORDER]
        self.assertEqual(addresses[0], 0x1000)
        self.assertEqual(addresses, sorted(addresses))
        self.assertEqual(len(set(addresses)), len(addresses))
        # The rest of the code lies behind the start-up stretch.
        stretch_end = s("startup_handover_end")
        self.assertGreater(stretch_end, s("startup_from_uefi"))
        for name in ("prepare_hyp_mode", "hyp_trap_vectors", "memory_start_from_tree",
                     "unpack_kernel", "halt_with_message", "decode_payload", "uefi_boot_main"):
            self.assertGreaterEqual(s(name), stretch_end, name)
        # What runs while the copy is made lies within the relocation reach.
        self.assertLess(s("startup_cache_table_end") - s("apply_load_displacement"), 0x800)
        self.assertLess(s("flush_caches_to_memory"), s("startup_cache_table_end"))
        for name in ("hyp_handover_vectors", "hyp_trap_vectors", "test_kernel_overlap"):
            self.assertEqual(s(name) % 32, 0, name)

    def test_global_offset_table_holds_only_image_objects(self):
        s = self.sym
        begin, limit = s("got_begin"), s("got_limit")
        self.assertGreater(limit, begin)
        by_address = {}
        for symbol in self.elf.symbols:
            if symbol.name in GOT_OBJECTS:
                by_address[symbol.value] = symbol.name
        held = []
        for address in range(begin, limit, 4):
            word = self.elf.word(address)
            self.assertIn(word, by_address, f"GOT word {word:#x} at {address:#x}")
            held.append(by_address[word])
        self.assertEqual(len(held), len(set(held)))
        self.assertTrue(GOT_OBJECTS - {"__stack_chk_guard"} <= set(held), held)

    def test_no_absolute_references_outside_the_tables(self):
        s = self.sym
        # Absolute words are allowed only in what loaders read (the headers
        # and the extension table) and in the link-address table that
        # measures the load displacement.
        allowed = [(0, 0x1000),
                   (s("header_extension_table"), s("header_extension_table") + 0x1C),
                   (s("link_address_table"), s("link_address_table") + 20)]
        bad = []
        for r in self.elf.relocations:
            if not r.section.flags & SHF_ALLOC or r.kind != R_ARM_ABS32:
                continue
            if not any(lo <= r.offset < hi for lo, hi in allowed):
                bad.append(f"{r.offset:#x} in {r.section.name} -> "
                           f"{r.symbol.name if r.symbol else '?'}")
        self.assertEqual(bad, [])


class Mkimage(unittest.TestCase):
    def out(self, name):
        path = os.path.join(ARGS.work, name)
        if os.path.exists(path):
            os.unlink(path)
        return path

    def test_same_kernel_gives_same_bytes(self):
        kernel = write(os.path.join(ARGS.work, "same.bin"), test_kernel())
        images = []
        for name in ("same-1.img", "same-2.img"):
            out = self.out(name)
            result = mkimage(kernel, out, bss=4096)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, "rb") as f:
                images.append(f.read())
        self.assertEqual(images[0], images[1])

    def test_bad_kernels_are_refused_and_nothing_is_written(self):
        room = 0x2000000 - 0x5000
        empty = write(os.path.join(ARGS.work, "empty.bin"), b"")
        large = sparse(os.path.join(ARGS.work, "large.bin"), room + 1)
        fits = sparse(os.path.join(ARGS.work, "fits.bin"), room - 100)
        cases = [
            ("missing", os.path.join(ARGS.work, "no-such-kernel.bin"), None, "no such file"),
            ("empty", empty, None, "empty"),
            ("too large", large, None, "too large"),
            ("too large with its BSS", fits, 101, "too large"),
            ("bad BSS size", fits, "lots", "not a number"),
        ]
        for what, kernel, bss, message in cases:
            with self.subTest(what):
                out = self.out("refused.img")
                result = mkimage(kernel, out, bss=bss)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual([n for n in os.listdir(ARGS.work) if n.startswith(".mkimage")], [])

    def test_kernel_bss_in_decimal_or_hexadecimal(self):
        kernel = write(os.path.join(ARGS.work, "bss.bin"), test_kernel())
        for text, value in (("010", 10), ("4096", 4096), ("0x10", 16), ("0X1f", 31)):
            with self.subTest(text):
                out = self.out("bss.img")
                result = mkimage(kernel, out, bss=text)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(out, "rb") as f:
                    image = f.read()
                table = struct.unpack_from("<I", image, 0x38)[0]
                self.assertEqual(struct.unpack_from("<I", image, table + 12)[0], value)

    def test_failed_build_keeps_an_existing_image(self):
        out = self.out("kept.img")
        write(out, b"previous")
        result = mkimage(os.path.join(ARGS.work, "no-such-kernel.bin"), out)
        self.assertNotEqual(result.returncode, 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"previous")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    os.makedirs(ARGS.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
