#!/usr/bin/env python3
"""Lays the blocks of a tree that dtc wrote out again in another order.

dtc writes the header, the reservation map, the structure block and the
strings block back to back, so each block runs to the next. The new tree
keeps the header fields of the tree's version, puts the blocks from
offset 40 on in the order given (m: map, t: structure, s: strings), each
at its alignment after a gap, and points the header at them.
"""
import argparse
import struct

HEADER = 40
ALIGN = {"m": 8, "t": 4, "s": 1}


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("dtb")
    p.add_argument("out")
    p.add_argument("--order", required=True, help="the blocks, e.g. tsm")
    p.add_argument("--gap", type=int, default=0)
    args = p.parse_args()

    data = open(args.dtb, "rb").read()
    total, structure, strings, reservations, version = struct.unpack(">5I", data[4:24])
    header_size = 32 if version < 3 else 36 if version < 17 else 40
    blocks = {
        "m": data[reservations:structure],
        "t": data[structure:strings],
        "s": data[strings:total],
    }
    out = bytearray(data[:header_size]) + bytes(HEADER - header_size)
    at = {}
    for name in args.order:
        out += bytes(-len(out) % ALIGN[name])
        at[name] = len(out)
        out += blocks[name] + bytes(args.gap)
    struct.pack_into(">4I", out, 4, len(out), at["t"], at["s"], at["m"])
    open(args.out, "wb").write(out)


if __name__ == "__main__":
    main()
