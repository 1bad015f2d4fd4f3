"""The sizes that the link, the start-up code and the tools share."""

import os
import re

# The top of the tree, two folders above tools/toolkit/.
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAYOUT_HEADER = os.path.join(TOP, "include", "tavro", "image_layout.h")


def read_layout():
    """The layout header's TAVRO_CONSTANT(NAME, number) lines, by name."""
    with open(LAYOUT_HEADER) as f:
        return {name: int(value, 0) for name, value in
                re.findall(r"^TAVRO_CONSTANT\((\w+),\s*(\w+)\)", f.read(), re.M)}


def kernel_room():
    """(room, reservation, below): the bytes an unpacked kernel and its BSS
    may take, the UEFI path's reservation less its part below the kernel."""
    layout = read_layout()
    reservation = layout["KERNEL_RESERVATION_SIZE"]
    below = layout["KERNEL_RESERVATION_BELOW"]
    return reservation - below, reservation, below
