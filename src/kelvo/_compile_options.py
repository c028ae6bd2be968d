"""What the command line tools share about compiling a program file: the `--factorize` option
and how a signal ends a compile.

A compile can take long (a large program, or `--factorize off` on a program with many stable
models). SIGINT or SIGTERM during it ends the process at once with a message and the status
128 + the signal's number: nothing has been started or written yet that would need undoing,
and waiting for the compile to unwind could take seconds on a large formula.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import threading
from contextlib import contextmanager
from typing import Iterator, Optional

FACTORIZE_CHOICES = {"auto": None, "on": True, "off": False}


def add_factorize_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--factorize", choices=tuple(FACTORIZE_CHOICES), default="auto",
        help="how each target is compiled: auto (the default) enumerates a target's stable models "
             "while they are few and factorizes it past that budget; on factorizes every target; "
             "off enumerates every target")


def factorize_argument(choice: str) -> Optional[bool]:
    """The `factorize` argument of `Kelvo.compile` for a `--factorize` choice."""
    return FACTORIZE_CHOICES[choice]


@contextmanager
def exit_on_signal(tool: str, what: str) -> Iterator[None]:
    """While the block runs, SIGINT and SIGTERM end the process with a message naming `tool`
    and `what` it was doing; the previous handlers are back afterwards. Off the main thread,
    where no handler can be set, the block runs as it is."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return

    def stop(signum: int, _frame: object) -> None:
        name = signal.Signals(signum).name
        try:
            sys.stdout.flush()
        except (OSError, ValueError):
            pass
        print(f"{tool}: stopped by {name} while {what}", file=sys.stderr, flush=True)
        os._exit(128 + signum)

    previous = {s: signal.signal(s, stop) for s in (signal.SIGINT, signal.SIGTERM)}
    try:
        yield
    finally:
        for s, handler in previous.items():
            signal.signal(s, handler)
