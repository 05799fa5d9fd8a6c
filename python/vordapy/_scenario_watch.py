"""Time limits of scenario runs: one thread per process stops the runs that
pass their limit.

A run to be watched is registered with its limit (a ``time.time()`` value,
so that a limit set by a client holds on the workers of its machine) just
before it starts and unregistered when it has ended. Past its limit the
watch asks the model to stop, and asks again every few milliseconds until
the run has ended: a request made just before the run began would be lost
(a model that is not running ignores it). One thread serves every run of
the process, however many there are, and sleeps until the earliest limit.
"""

from __future__ import annotations

import threading
import time
from collections.abc import Iterator
from contextlib import contextmanager

import _vordapy

__all__ = ["Ticket", "watching"]

_REPEAT = 0.02  # seconds between stop requests to a run past its limit
_IDLE = 0.5  # seconds the watch thread waits for a run to watch before it ends


class Ticket:
    """One watched run: its model, its limit, and whether the watch stopped it."""

    __slots__ = ("model", "limit", "fired")

    def __init__(self, model: _vordapy.Model, limit: float) -> None:
        self.model = model
        self.limit = limit
        self.fired = False


class _Watch:
    def __init__(self) -> None:
        self._changed = threading.Condition()
        self._tickets: set[Ticket] = set()
        self._thread: threading.Thread | None = None

    def add(self, ticket: Ticket) -> None:
        with self._changed:
            self._tickets.add(ticket)
            if self._thread is None or not self._thread.is_alive():
                self._thread = threading.Thread(target=self._loop, name="vordapy-scenario-watch", daemon=True)
                self._thread.start()
            self._changed.notify()

    def remove(self, ticket: Ticket) -> None:
        with self._changed:
            self._tickets.discard(ticket)

    def _loop(self) -> None:
        with self._changed:
            while True:
                if not self._tickets:
                    # Idle: the thread ends after a while, so that none is
                    # left running when the interpreter exits; the next
                    # watched run starts another.
                    self._changed.wait(_IDLE)
                    if not self._tickets:
                        self._thread = None
                        return
                now = time.time()
                due = [ticket for ticket in self._tickets if ticket.limit <= now]
                for ticket in due:
                    ticket.fired = True
                    try:
                        ticket.model.stop()
                    except RuntimeError:  # released meanwhile
                        pass
                later = [ticket.limit - now for ticket in self._tickets if ticket.limit > now]
                self._changed.wait(_REPEAT if due else min(later, default=None))


_watch = _Watch()


@contextmanager
def watching(model: _vordapy.Model, limit: float) -> Iterator[Ticket]:
    """Watches the run of ``model`` made inside the block: past ``limit``
    (a ``time.time()`` value) it is stopped and the ticket says so."""
    ticket = Ticket(model, limit)
    _watch.add(ticket)
    try:
        yield ticket
    finally:
        _watch.remove(ticket)
