"""A failure is one line: NAME: text, on stderr."""

import argparse
import sys


class ToolError(Exception):
    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def say(name, text):
    try:
        print(f"{name}: {text}", file=sys.stderr or sys.stdout, flush=True)
    except (OSError, ValueError, AttributeError):
        pass  # no terminal left (SIGHUP) or stderr closed


class ArgumentParser(argparse.ArgumentParser):
    """Option mistakes in one line, as the tool's other refusals, exit 2."""

    def error(self, message):
        raise ToolError(message, 2)
