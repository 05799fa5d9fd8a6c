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

import queue
import threading
from collections.abc import Callable, Iterator

import _vordapy

from ._scenario_run import Job, RunOptions, ScenarioResult, ScenarioRunner

__all__ = ["ThreadBatch"]

_WAIT_STEP = 0.1  # seconds between looks for Ctrl-C while waiting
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
        self._done: queue.SimpleQueue[object] = queue.SimpleQueue()
        self._failure: BaseException | None = None  # of the scenarios' iterator or of a clone
        self._workers = [threading.Thread(target=self._work, name=f"vordapy-scenario-{n}", daemon=True) for n in range(threads)]
        self._running = len(self._workers)
        try:
            for worker in self._workers:
                worker.start()
        except BaseException:
            self.close()
            raise

    def _next_job(self) -> Job | None:
        with self._take:
            if self._stopping.is_set():
                return None
            try:
                return next(self._jobs)
            except StopIteration:
                return None
            except BaseException as failure:
                self._fail(failure)
                return None

    def _fail(self, failure: BaseException) -> None:
        if self._failure is None:
            self._failure = failure
        self._stopping.set()

    def _work(self) -> None:
        try:
            runner = ScenarioRunner(self._model)
        except BaseException as failure:
            self._fail(failure)
            self._done.put(_THREAD_ENDED)
            return
        self._runners.append(runner)
        try:
            while (job := self._next_job()) is not None:
                self._done.put(runner.run(job, self._options))
        finally:
            self._runners.remove(runner)
            runner.close()
            self._done.put(_THREAD_ENDED)

    def arrivals(self) -> Iterator[ScenarioResult]:
        """The results in the order they come; then the failure of the
        scenarios' iterator, if it failed. The wait goes in short steps so
        that Ctrl-C reaches the caller."""
        while self._running:
            try:
                item = self._done.get(timeout=_WAIT_STEP)
            except queue.Empty:
                continue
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
