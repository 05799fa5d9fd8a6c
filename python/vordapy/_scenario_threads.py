"""Scenarios in a pool of threads of the calling process.

Each thread clones the model once and runs scenarios on its clone until
none is left: a run releases the interpreter lock, so the threads' models
run at the same time. The scenarios are taken lazily from their iterator, so
a generator of many scenarios is never held whole.

The calling thread only waits, in short steps so that Ctrl-C reaches it: on
KeyboardInterrupt no new scenario starts, the runs under way are asked to
stop, and the KeyboardInterrupt is raised again once every thread has ended.
"""

from __future__ import annotations

import queue
import threading
from collections.abc import Iterator

import _vordapy

from ._progress import Progress
from ._scenario_run import Job, RunOptions, ScenarioResult, ScenarioRunner

__all__ = ["run_in_threads"]

_WAIT_STEP = 0.1  # seconds between looks for Ctrl-C while waiting
_THREAD_ENDED = object()


class _Pool:
    def __init__(self, model: _vordapy.Model, jobs: Iterator[Job], options: RunOptions) -> None:
        self._model = model
        self._jobs = jobs
        self._options = options
        self._take = threading.Lock()
        self._stopping = threading.Event()
        self._runners: list[ScenarioRunner] = []
        self._done: queue.SimpleQueue[object] = queue.SimpleQueue()
        self._failure: BaseException | None = None  # of the scenarios' iterator or of a clone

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

    def _stop_runs(self) -> None:
        for runner in list(self._runners):
            runner.stop()

    def run(self, threads: int, progress: Progress) -> list[ScenarioResult]:
        workers = [threading.Thread(target=self._work, name=f"vordapy-scenario-{n}", daemon=True) for n in range(threads)]
        results: dict[int, ScenarioResult] = {}
        try:
            for worker in workers:
                worker.start()
            running = len(workers)
            while running:
                try:
                    item = self._done.get(timeout=_WAIT_STEP)
                except queue.Empty:
                    continue
                if item is _THREAD_ENDED:
                    running -= 1
                    continue
                assert isinstance(item, ScenarioResult)
                results[item.index] = item
                progress.update(1)
        except BaseException:
            self._stopping.set()
            self._end(workers)
            raise
        if self._failure is not None:
            raise self._failure
        return [results[index] for index in sorted(results)]

    def _end(self, workers: list[threading.Thread]) -> None:
        """Stops the runs and waits for every thread. A run that starts just
        after a stop request would miss it, so the request is repeated until
        the threads have ended; a further Ctrl-C meanwhile does not leave
        them running."""
        for worker in workers:
            while worker.is_alive():
                self._stop_runs()
                try:
                    worker.join(_WAIT_STEP)
                except KeyboardInterrupt:
                    continue


def run_in_threads(
    model: _vordapy.Model, jobs: Iterator[Job], options: RunOptions, threads: int, progress: Progress
) -> list[ScenarioResult]:
    """The results of every job in ``jobs``, in job order."""
    return _Pool(model, jobs, options).run(threads, progress)
