"""Capture of what the runtime and the module write to ``sys.stderr``.

The runtime writes compiler diagnostics and a model's error stream to the
Python object that is ``sys.stderr`` at the moment of each write, and the
data driver reports input labels it could not fill the same way. Those
writes happen on the thread that called the module (the interpreter lock
is taken back for each), so a capture is kept per thread: while a capture
is active, ``sys.stderr`` is a router that records the writes of threads
with an active capture and passes every write on to the stream that was
``sys.stderr`` before. Runs in other threads, with their own captures or
without, see their own messages only.
"""

from __future__ import annotations

import sys
import threading
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any

__all__ = ["capture_stderr", "Capture"]


class Capture:
    """The lines written to ``sys.stderr`` by one thread during a call.

    ``on_line`` is called with each complete line (without its end) as soon
    as it has arrived; ``echo`` passes the writes on to the previous stream.
    """

    def __init__(self, echo: bool, on_line: Callable[[str], None] | None = None) -> None:
        self.echo = echo
        self.lines: list[str] = []
        self._partial = ""
        self._on_line = on_line

    def add(self, text: str) -> None:
        text = self._partial + text
        *complete, self._partial = text.split("\n")
        for line in complete:
            self._take(line)

    def finish(self) -> None:
        """Takes a last line that had no line end."""
        if self._partial:
            self._take(self._partial)
            self._partial = ""

    def _take(self, line: str) -> None:
        self.lines.append(line)
        if self._on_line is not None:
            self._on_line(line)


class _Router:
    """Stands in for ``sys.stderr`` while captures are active."""

    def __init__(self, target: Any) -> None:
        self._target = target

    def write(self, text: Any) -> Any:
        capture: Capture | None = getattr(_current, "capture", None)
        if capture is not None:
            capture.add(text.decode("utf-8", "replace") if isinstance(text, (bytes, bytearray)) else str(text))
            if not capture.echo:
                return len(text)
        return self._target.write(text)

    def flush(self) -> None:
        if getattr(_current, "capture", None) is None or _current.capture.echo:
            self._target.flush()

    def __getattr__(self, name: str) -> Any:
        # encoding, buffer, isatty ...: the router is the stream it stands for.
        return getattr(self._target, name)


_current = threading.local()
_lock = threading.Lock()
_users = 0
_router: _Router | None = None


def _install() -> None:
    global _users, _router
    with _lock:
        if _users == 0 or _router is None or sys.stderr is not _router:
            # The first capture, or sys.stderr was replaced since: route the
            # stream that is current now.
            _router = _Router(sys.stderr)
            sys.stderr = _router
        _users += 1


def _uninstall() -> None:
    global _users, _router
    with _lock:
        _users -= 1
        if _users == 0 and _router is not None:
            if sys.stderr is _router:
                sys.stderr = _router._target
            _router = None


@contextmanager
def capture_stderr(echo: bool = True, on_line: Callable[[str], None] | None = None) -> Iterator[Capture]:
    """Records the lines this thread writes to ``sys.stderr`` in the block."""
    outer = getattr(_current, "capture", None)
    capture = Capture(echo, on_line)
    _install()
    _current.capture = capture
    try:
        yield capture
    finally:
        _current.capture = outer
        _uninstall()
        capture.finish()
        if outer is not None:
            outer.lines.extend(capture.lines)
