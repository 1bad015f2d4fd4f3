"""Signals, children and the tool's run: a signal ends the tool cleanly,
and the children end with it."""

import contextlib
import os
import shutil
import signal
import subprocess
import sys

from .errors import ToolError, say

# The Debian package of a program that a tool runs.
PROGRAM_PACKAGES = {"xz": "xz-utils", "qemu-system-arm": "qemu-system-arm",
                    "mkenvimage": "u-boot-tools", "swtpm": "swtpm"}

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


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
