"""What the Python tools share: a failure is one line, a signal ends the
tool cleanly, children and temporary files end with it, and outputs appear
only whole.

    toolkit.main("NAME", body)   runs body(); returns the exit status
    raise ToolError("text")      NAME: text, exit 1 (or status=N)
    with toolkit.held():         signals wait until the block is done
    with toolkit.work_folder("NAME-") as path:   a temporary folder
    with toolkit.in_tmpdir():    a failed write there is one line naming TMPDIR
    toolkit.run(command, ...)    a child in its own process group; stdout
    toolkit.start(command, ...)  a child that a signal kills; the caller waits
    toolkit.require(program)     one line when it is not on the PATH
    toolkit.ArgumentParser       option mistakes in one line, exit 2
    toolkit.open_input(path, label), toolkit.read_bounded(f, limit, label)
    toolkit.kernel_room()        bytes an image has for a kernel and its BSS
    toolkit.output_target(path, label), toolkit.refuse_same_file(...)
    with toolkit.Outputs("PREFIX") as outputs: outputs.add(path, label);
        ...; outputs.commit([source, ...])

errors: the one-line failure; processes: signals, children and main();
files: the work folder, inputs and outputs; layout: the image's sizes.
The tools reach each name above as toolkit.NAME.
"""

from .errors import ArgumentParser, ToolError, say
from .files import (Outputs, in_tmpdir, open_input, output_target, read_bounded,
                    refuse_same_file, work_folder)
from .layout import kernel_room, read_layout
from .processes import PROGRAM_PACKAGES, Interrupted, end_children, held, main, require, run, start

__all__ = ["ArgumentParser", "Interrupted", "Outputs", "PROGRAM_PACKAGES", "ToolError",
           "end_children", "held", "in_tmpdir", "kernel_room", "main", "open_input",
           "output_target", "read_bounded", "read_layout", "refuse_same_file", "require",
           "run", "say", "start", "work_folder"]
