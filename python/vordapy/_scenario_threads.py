"""Scenarios in a pool of threads of the calling process.

Each thread clones the model once and runs scenarios on its clone until
none is left: a run releases the interpreter lock, so the threads' models
run at the same time. The scenarios are taken lazily from their iterator, so
a generator of many scenarios is never held whole.

The calling thread only waits for the results, in short steps so that
Ctrl-C reaches it: on KeyboardInterrupt no new scenario starts, the runs
under way are asked to stop, and the KeyboardInterrupt is raised again once
every thread has ended.
"""

from __future__ import annotations

import collections
import threading
import time
from collections.abc import Callable, Iterator

import _vordapy

from ._scenario_run import Job, RunOptions, ScenarioResult, ScenarioRunner

__all__ = ["ThreadBatch"]

_WAIT_STEP = 0.1  # seconds between looks for Ctrl-C while waiting
_GATHER = 0.002  # seconds the caller lets results gather after a wake-up
_TAKEN_AT_ONCE = 4  # jobs a thread takes from the scenarios at a time after short runs
_SHORT_RUN = 0.001  # seconds: runs shorter than this count as short
_THREAD_ENDED = object()


class ThreadBatch:
    """The jobs of a batch, run in ``threads`` threads started at once;
    :meth:`arrivals` gives the results as they come, :meth:`close` stops
    what is left and waits for the threads."""

    def __init__(self, model: _vordapy.Model, jobs: Iterator[Job], options: RunOptions, threads: int,
                 release: Callable[[], None] | None = None) -> None:
        self._model = model
        self._jobs = jobs
        self._options = options
        self._release = release
        self._closing = threading.Lock()
        self._take = threading.Lock()
        self._stopping = threading.Event()
        self._runners: list[ScenarioRunner] = []
        # Results wait here for the caller, who wakes once for whatever has
        # gathered: a wake-up per result would make the caller one more
        # thread taking the interpreter lock after every short run.
        self._done: collections.deque[object] = collections.deque()
        self._arrived = threading.Event()
        self._failure: BaseException | None = None  # of the scenarios' iterator or of a clone
        self._workers = [threading.Thread(target=self._work, name=f"vordapy-scenario-{n}", daemon=True) for n in range(threads)]
        self._running = len(self._workers)
        try:
            for worker in self._workers:
                worker.start()
        except BaseException:
            self.close()
            raise

    def _next_jobs(self, count: int) -> list[Job]:
        """Up to ``count`` jobs for one thread (none when the batch ends or
        stops)."""
        with self._take:
            taken: list[Job] = []
            try:
                while len(taken) < count and not self._stopping.is_set():
                    taken.append(next(self._jobs))
            except StopIteration:
                pass
            except BaseException as failure:
                self._fail(failure)
            return taken

    def _fail(self, failure: BaseException) -> None:
        if self._failure is None:
            self._failure = failure
        self._stopping.set()

    def _work(self) -> None:
        try:
            runner = ScenarioRunner(self._model)
        except BaseException as failure:
            self._fail(failure)
            self._deliver(_THREAD_ENDED)
            return
        self._runners.append(runner)
        try:
            # After short runs a thread takes a few jobs at a time: fewer turns
            # at the shared iterator, whose lock the threads would otherwise
            # wait for after every run; after long ones, one at a time, so
            # that no thread holds back work that another could start.
            count = 1
            while jobs := self._next_jobs(count):
                began = time.perf_counter()
                with runner.session():
                    for job in jobs:
                        if self._stopping.is_set():
                            return
                        self._deliver(runner.run(job, self._options))
                short = time.perf_counter() - began < _SHORT_RUN * len(jobs)
                count = _TAKEN_AT_ONCE if short else 1
        finally:
            self._runners.remove(runner)
            runner.close()
            self._deliver(_THREAD_ENDED)

    def _deliver(self, item: object) -> None:
        self._done.append(item)
        if not self._arrived.is_set():
            self._arrived.set()

    def arrivals(self) -> Iterator[ScenarioResult]:
        """The results in the order they come; then the failure of the
        scenarios' iterator, if it failed. The wait goes in short steps so
        that Ctrl-C reaches the caller."""
        while self._running:
            if not self._done:
                self._arrived.wait(_WAIT_STEP)
                self._arrived.clear()
                time.sleep(_GATHER)
            while self._done:
                item = self._done.popleft()
                if item is _THREAD_ENDED:
                    self._running -= 1
                    continue
                assert isinstance(item, ScenarioResult)
                yield item
        if self._failure is not None:
            raise self._failure

    def close(self) -> None:
        """Stops the runs under way, starts no new one, and waits for every
        thread. A run that starts just after a stop request would miss it,
        so the request is repeated until the threads have ended; a further
        Ctrl-C meanwhile does not leave them running."""
        self._stopping.set()
        for worker in self._workers:
            while worker.is_alive():
                for runner in list(self._runners):
                    runner.stop()
                try:
                    worker.join(_WAIT_STEP)
                except KeyboardInterrupt:
                    continue
        with self._closing:
            release, self._release = self._release, None
        if release is not None:
            release()
