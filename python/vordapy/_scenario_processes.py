"""Scenarios in a pool of worker processes of this machine.

For models so short that the Python work around each run (its data in,
its results out) is a large part of it, threads of one process wait for
each other's interpreter lock; processes do not. Each process of the pool
loads the model once from its BIM bytes and runs batches of scenarios on
it, each scenario pickled on its own (one that cannot be fails alone), as
on a cluster. A process that dies fails the scenarios of its batches that
had not come back; the others keep their results.

The processes ignore Ctrl-C: it is the caller's, which then cancels the
batches not yet started and ends the processes.
"""

from __future__ import annotations

import concurrent.futures
import multiprocessing
import pickle
import signal
from collections.abc import Iterator

from ._scenario_model import load_bim_bytes
from ._scenario_run import Job, RunOptions, ScenarioResult, ScenarioRunner
from ._scenario_travel import (
    Packed, arrival_timeout, batches, check_shared, late_batch, lost_batch, pack_jobs, portable_result, unpack_job,
)

__all__ = ["ProcessBatch"]

_WHERE = "the worker process"

_runner: ScenarioRunner | None = None  # this process's, as a worker of the pool


def _start_process(bim: bytes) -> None:
    global _runner
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _runner = ScenarioRunner(load_bim_bytes(bim))


def _run_batch(packed: list[Packed], options: RunOptions) -> list[ScenarioResult]:
    assert _runner is not None
    with _runner.session():
        return [portable_result(_runner.run(unpack_job(job), options), pickle.dumps) for job in packed]


class ProcessBatch:
    """The jobs of a batch, run in ``processes`` worker processes started at
    once; :meth:`arrivals` gives the results as they come, :meth:`close`
    cancels what is left and ends the processes."""

    def __init__(self, bim: bytes, jobs: list[Job], options: RunOptions, processes: int,
                 batch_size: int | None) -> None:
        self._options = options
        check_shared(options, pickle.dumps)
        packed, self._refused = pack_jobs(jobs, pickle.dumps)
        self._batches = batches(packed, batch_size, processes, guided=True)
        self._pool = concurrent.futures.ProcessPoolExecutor(
            min(processes, max(1, len(self._batches))),
            mp_context=multiprocessing.get_context("forkserver"),
            initializer=_start_process,
            initargs=(bim,),
        )
        self._futures: dict[concurrent.futures.Future[list[ScenarioResult]], list[Packed]] = {}
        try:
            for batch in self._batches:
                self._futures[self._pool.submit(_run_batch, batch, options)] = batch
        except BaseException:
            self.close()
            raise

    def arrivals(self) -> Iterator[ScenarioResult]:
        yield from self._refused
        timeout = arrival_timeout(self._options)
        waiting = dict(self._futures)
        try:
            for future in concurrent.futures.as_completed(self._futures, timeout):
                batch = waiting.pop(future)
                try:
                    done = future.result()
                except Exception as failure:  # the process died (BrokenProcessPool) ...
                    done = lost_batch(batch, failure, _WHERE)
                yield from done
        except TimeoutError:  # the deadline has passed: what has not come back is given up
            for batch in waiting.values():
                yield from late_batch(batch)

    def close(self) -> None:
        if all(future.done() for future in self._futures):
            self._pool.shutdown(wait=True)
            return
        # Runs under way are ended with their processes. The executor does
        # not wait for processes it terminates, so their handles are taken
        # first and joined here: no process outlives the call.
        processes = list((getattr(self._pool, "_processes", None) or {}).values())
        self._pool.terminate_workers()
        for process in processes:
            process.join()

