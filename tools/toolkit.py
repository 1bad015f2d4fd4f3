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
"""

import argparse
import contextlib
import errno
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

# The Debian package of a program that a tool runs.
PROGRAM_PACKAGES = {"xz": "xz-utils", "qemu-system-arm": "qemu-system-arm",
                    "mkenvimage": "u-boot-tools", "swtpm": "swtpm"}

# The sizes that the link, the start-up code and the tools share.
LAYOUT_HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                             "include", "tavro", "image_layout.h")

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# Symbolic links followed before an output is called a loop, as the kernel does.
LINK_LIMIT = 40


class ToolError(Exception):
    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


class Interrupted(BaseException):
    """A signal: not an Exception, so that no handler of errors takes it."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


_hold = 0
_pending = None
_interrupted = False
_children = []


def _kill_children(children=_children):
    """SIGKILL to each child not yet reaped, to its whole group when it
    leads one. Takes no lock, so the signal handler can call it."""
    for child in list(children):
        if child.returncode is not None:
            continue
        with contextlib.suppress(OSError):
            if os.getpgid(child.pid) == child.pid:
                os.killpg(child.pid, signal.SIGKILL)
            else:
                os.kill(child.pid, signal.SIGKILL)


def _on_signal(signum, frame):
    global _pending, _interrupted
    # The children die at once, so that a wait for them returns.
    _kill_children()
    if _interrupted:
        return  # the first signal is already ending the tool
    if _hold:
        if _pending is None:
            _pending = signum
        return
    _interrupted = True
    raise Interrupted(signum)


@contextlib.contextmanager
def held():
    """Defers a signal to the end of the block, so that what the block
    creates is registered for removal, or what it removes is gone. A wait
    for a child runs held: raised inside the subprocess module, the signal
    could leave its lock taken, and the clean-up would wait for ever. A
    signal at the end of the block wins over what the block raised."""
    global _hold, _pending, _interrupted
    _hold += 1
    try:
        yield
    finally:
        _hold -= 1
        if _hold == 0 and _pending is not None and not _interrupted:
            signum, _pending = _pending, None
            _interrupted = True
            raise Interrupted(signum)


def _standard_descriptors():
    """A closed stdin, stdout or stderr becomes /dev/null, so that no file
    the tool opens takes its number and no child writes into that file."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            new = os.open(os.devnull, os.O_RDWR)
            if new != fd:
                os.dup2(new, fd)
                os.close(new)


def say(name, text):
    try:
        print(f"{name}: {text}", file=sys.stderr or sys.stdout, flush=True)
    except (OSError, ValueError, AttributeError):
        pass  # no terminal left (SIGHUP) or stderr closed


def main(name, body):
    """Runs body() and returns the tool's exit status: body's own (or 0),
    ToolError's, 1 for an OSError, 128 + N for signal N; each failure is
    one line on stderr. Children still running are killed and reaped. A
    signal that was ignored when the tool started (nohup) stays ignored."""
    global _interrupted
    _standard_descriptors()
    for signum in SIGNALS:
        if signal.getsignal(signum) is not signal.SIG_IGN:
            signal.signal(signum, _on_signal)
    try:
        try:
            return body() or 0
        finally:
            end_children()
    except (ToolError, OSError, Interrupted) as error:
        _interrupted = True  # the tool is ending: a late signal changes nothing
        if isinstance(error, Interrupted):
            say(name, f"interrupted by {signal.Signals(error.signum).name}")
            return 128 + error.signum
        if isinstance(error, ToolError):
            say(name, error)
            return error.status
        where = f"{error.filename}: " if error.filename else ""
        say(name, f"{where}{error.strerror or error}")
        return 1
    finally:
        _interrupted = True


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


def _not_found(program):
    where = "" if os.sep in program else " on the PATH"
    name = os.path.basename(program)
    package = f" (Debian package {PROGRAM_PACKAGES[name]})" if name in PROGRAM_PACKAGES else ""
    return ToolError(f"{program} not found{where}{package}")


def require(program):
    """Refuses, before any work, a program that is not on the PATH."""
    if shutil.which(program) is None:
        raise _not_found(program)


def start(command, **options):
    """subprocess.Popen(command, **options) for a child that ends with the
    tool: a signal kills it at once (its group, when it leads one), and
    main() kills and reaps it should it still run. The caller waits for it
    inside held()."""
    with held():  # a signal here comes after the child is registered
        try:
            child = subprocess.Popen(command, **options)
        except FileNotFoundError:
            raise _not_found(command[0])
        except OSError as error:
            raise ToolError(f"cannot run {command[0]}: {error.strerror}")
        _children.append(child)
    return child


def end_children(children=None):
    """Kills and reaps the children (all by default) still running."""
    with held():
        children = list(_children if children is None else children)
        _kill_children(children)
        for child in children:
            child.wait()
            _children.remove(child)


def run(command, input=None, cwd=None, env=None):
    """Runs command with its output captured and returns its stdout. The
    child has a process group of its own and is killed, with all it started,
    when the tool stops for any reason before it ends. Its stderr is shown
    only when it fails."""
    name = os.path.basename(command[0])
    with held():
        child = start(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                      stderr=subprocess.PIPE, cwd=cwd, env=env, process_group=0)
        try:
            out, err = child.communicate(input)
        finally:
            end_children([child])
    if child.returncode != 0:
        with contextlib.suppress(OSError, ValueError):
            sys.stderr.write(err.decode(errors="replace"))
        raise ToolError(f"{name} failed (exit {child.returncode})")
    return out


class ArgumentParser(argparse.ArgumentParser):
    """Option mistakes in one line, as the tool's other refusals, exit 2."""

    def error(self, message):
        raise ToolError(message, 2)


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
