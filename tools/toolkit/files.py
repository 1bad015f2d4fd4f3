"""The work folder and TMPDIR, inputs, and outputs that appear only whole."""

import contextlib
import errno
import os
import shutil
import stat
import tempfile

from .errors import ToolError
from .processes import held

# Symbolic links followed before an output is called a loop, as the kernel does.
LINK_LIMIT = 40


def _remove(path):
    with held():
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            with contextlib.suppress(OSError):
                os.unlink(path)


@contextlib.contextmanager
def in_tmpdir():
    """A failure to write in TMPDIR (full, read-only) is one line naming it."""
    try:
        yield
    except OSError as error:
        raise ToolError(f"cannot write in TMPDIR {tempfile.gettempdir()}: {error.strerror}")


@contextlib.contextmanager
def work_folder(prefix):
    """A temporary folder in TMPDIR, removed with all it holds however the
    block ends."""
    path = None
    try:
        with held():  # a signal here comes after path is known
            with in_tmpdir():
                path = tempfile.mkdtemp(prefix=prefix)
        yield path
    finally:
        if path is not None:
            _remove(path)


def open_input(path, label, regular=False):
    """path opened for reading, or one line that says why not. With
    regular, anything but a regular file is refused before it is opened
    (opening a FIFO would wait for a writer)."""
    try:
        if regular and not stat.S_ISREG(os.stat(path).st_mode):
            raise ToolError(f"{label} {path}: not a regular file")
        return open(path, "rb")
    except OSError as error:
        raise ToolError(f"{label} {path}: " + {
            errno.ENOENT: "no such file", errno.ELOOP: "symbolic link loop",
            errno.EISDIR: "not a regular file",
        }.get(error.errno, f"cannot read it: {error.strerror}"))


def read_bounded(f, limit, label):
    """At most limit + 1 bytes of f: more than limit means too many."""
    try:
        return f.read(limit + 1)
    except OSError as error:
        raise ToolError(f"{label} {f.name}: cannot read it: {error.strerror}")


def output_target(path, label):
    """Where an output at path is written: the end of its chain of symbolic
    links (the links stay links), or path itself."""
    target = path
    for _ in range(LINK_LIMIT):
        try:
            if not stat.S_ISLNK(os.lstat(target).st_mode):
                return target
        except OSError as error:
            if error.errno == errno.ELOOP:
                break
            return target  # missing, or under a file: checked where it is used
        target = os.path.join(os.path.dirname(target), os.readlink(target))
    raise ToolError(f"{label} {path}: symbolic link loop")


def refuse_same_file(path, label, inputs):
    """Refuses an output that is one of inputs [(path, label)] (same device
    and inode, through any link), before any work touches it."""
    try:
        out = os.stat(path)
    except OSError:
        return
    for source, source_label in inputs:
        try:
            there = os.stat(source)
        except OSError:
            continue
        if (out.st_dev, out.st_ino) == (there.st_dev, there.st_ino):
            raise ToolError(f"{label} {path}: the same file as {source_label} {source}")


class Outputs:
    """Outputs that appear whole or not at all. A regular or new output is
    written to a temporary file beside it (beside a link's target), made
    when it is added, and renamed over it when every output is complete; an
    existing output that is not a regular file (a device, a FIFO) is
    written in place. However the block ends, no temporary file stays."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.entries = []  # [path shown, target, temporary or None]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for entry in self.entries:
            if entry[2] is not None:
                _remove(entry[2])
                entry[2] = None

    def add(self, path, label):
        target = output_target(path, label)
        try:
            in_place = not stat.S_ISREG(os.stat(target).st_mode)
        except OSError:
            in_place = False
        entry = [path, target, None]
        if not in_place:
            try:
                with held():
                    fd, temporary = tempfile.mkstemp(prefix=self.prefix,
                                                     dir=os.path.dirname(os.path.abspath(target)))
                    entry[2] = temporary
                    self.entries.append(entry)
                os.close(fd)
            except OSError as error:
                raise ToolError(f"cannot write {path}: {error.strerror}")
        else:
            self.entries.append(entry)
        return target

    def commit(self, sources):
        """Writes each source (bytes, or the name of a file to copy) to its
        output, in the order added."""
        mask = os.umask(0)
        os.umask(mask)
        entries = list(zip(self.entries, sources))
        # Temporary files first, then the in-place outputs, then the renames:
        # a device that refuses the write leaves every other output as it was.
        order = [e for e in entries if e[0][2] is not None] + \
                [e for e in entries if e[0][2] is None]
        for (path, target, temporary), source in order:
            try:
                if temporary is not None:
                    with open(temporary, "wb") as out:
                        _copy(source, out)
                    os.chmod(temporary, 0o666 & ~mask)
                else:
                    # No O_CREAT or O_TRUNC: the node is written as it is.
                    with os.fdopen(os.open(target, os.O_WRONLY), "wb") as out:
                        _copy(source, out)
            except OSError as error:
                raise ToolError(f"cannot write {path}: {error.strerror}")
        for entry in self.entries:
            if entry[2] is not None:
                try:
                    with held():
                        os.replace(entry[2], entry[1])
                        entry[2] = None
                except OSError as error:
                    raise ToolError(f"cannot write {entry[0]}: {error.strerror}")


def _copy(source, out):
    if isinstance(source, (bytes, bytearray, memoryview)):
        view = memoryview(source)
        while view:
            view = view[out.write(view):]
    else:
        with open(source, "rb") as f:
            shutil.copyfileobj(f, out)
