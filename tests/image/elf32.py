"""A small reader for the little-endian ELF32 files of the image link:
sections, symbols and REL relocations (the link keeps them with
--emit-relocs)."""

import struct

SHT_SYMTAB = 2
SHT_REL = 9
SHF_ALLOC = 0x2
STT_FUNC = 2


class Section:
    def __init__(self, name, kind, flags, addr, offset, size, link, info, entsize):
        self.name, self.kind, self.flags = name, kind, flags
        self.addr, self.offset, self.size = addr, offset, size
        self.link, self.info, self.entsize = link, info, entsize


class Symbol:
    def __init__(self, name, value, size, kind, section):
        self.name, self.value, self.size = name, value, size
        self.kind, self.section = kind, section


class Relocation:
    def __init__(self, section, offset, kind, symbol):
        self.section, self.offset, self.kind, self.symbol = section, offset, kind, symbol


class Elf32:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1 or self.data[5] != 1:
            raise ValueError(f"{path}: not a little-endian ELF32 file")
        (shoff,) = struct.unpack_from("<I", self.data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.data, 0x2E)
        raw = [struct.unpack_from("<10I", self.data, shoff + i * shentsize) for i in range(shnum)]
        names = raw[shstrndx]
        self.sections = [
            Section(self._string(names[4], r[0]), r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[9])
            for r in raw]
        self.symbols = []
        self.relocations = []
        for section in self.sections:
            if section.kind == SHT_SYMTAB:
                self._read_symbols(section)
        for section in self.sections:
            if section.kind == SHT_REL:
                self._read_relocations(section)

    def _string(self, table_offset, index):
        end = self.data.index(b"\0", table_offset + index)
        return self.data[table_offset + index:end].decode()

    def _read_symbols(self, section):
        strings = self.sections[section.link].offset
        for at in range(section.offset, section.offset + section.size, 16):
            name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", self.data, at)
            self.symbols.append(Symbol(self._string(strings, name), value, size, info & 0xF, shndx))
        self._symtab = self.symbols

    def _read_relocations(self, section):
        target = self.sections[section.info]
        for at in range(section.offset, section.offset + section.size, 8):
            offset, info = struct.unpack_from("<II", self.data, at)
            symbol = self._symtab[info >> 8] if info >> 8 else None
            self.relocations.append(Relocation(target, offset, info & 0xFF, symbol))

    def section(self, name):
        return next(s for s in self.sections if s.name == name)

    def symbol(self, name):
        found = [s for s in self.symbols if s.name == name]
        if not found:
            raise KeyError(name)
        return found[0].value

    def word(self, address):
        """The 32-bit word at a link address in an allocated section."""
        for s in self.sections:
            if s.flags & SHF_ALLOC and s.addr <= address < s.addr + s.size and s.kind != 8:
                return struct.unpack_from("<I", self.data, s.offset + address - s.addr)[0]
        raise KeyError(hex(address))
