"""Scenarios and results that cross into other processes (a cluster's
workers, a pool of processes), one at a time, so that whatever cannot make
the journey fails only its own scenario.

Each scenario is pickled on its own before it leaves: one that cannot be
(a generator among its data, ...) gets a failed result naming the part
that could not travel, and the others go. On the other side each is
unpickled on its own as well. A result's error that would not be rebuilt
from its pickle (an exception whose ``__init__`` needs other arguments
than it keeps) travels as a :class:`RemoteError` with its type's name, its
message, its traceback's text and its notes.
"""

from __future__ import annotations

import pickle
import time
import traceback
from collections.abc import Callable, Iterator, Mapping
from typing import Any

from ._scenario_run import Job, RunOptions, ScenarioResult, UnusableScenario, not_run

__all__ = ["RemoteError", "arrival_timeout", "batches", "check_shared", "late_batch", "lost_batch", "pack_jobs", "portable_result", "unpack_job"]

Dumps = Callable[[Any], bytes]
Packed = tuple[int, Any, bytes]  # a job as it travels: its index, its key, its pickled scenario

_MAX_DEPTH = 8  # how deep the search for the part that cannot travel goes


class RemoteError(Exception):
    """An exception that could not be rebuilt after travelling from another
    process, in the form that always can: ``type_name`` (the qualified
    name of its class), ``message`` (its text) and ``traceback`` (the text
    of its traceback where it was raised); the notes it had are kept."""

    def __init__(self, type_name: str, message: str, traceback: str = "") -> None:
        super().__init__(f"{type_name}: {message}" if message else type_name)
        self.type_name = type_name
        self.message = message
        self.traceback = traceback

    def __reduce__(self) -> tuple[Any, ...]:
        return type(self), (self.type_name, self.message, self.traceback), self.__dict__


def _travels(value: Any, dumps: Dumps) -> bool:
    try:
        pickle.loads(dumps(value))
    except Exception:
        return False
    return True


def _portable_error(error: Exception, dumps: Dumps) -> Exception:
    if _travels(error, dumps):
        return error
    kind = type(error)
    remote = RemoteError(f"{kind.__module__}.{kind.__qualname__}", str(error), "".join(traceback.format_exception(error)))
    for note in getattr(error, "__notes__", ()):
        remote.add_note(str(note))
    return remote


def portable_result(result: ScenarioResult, dumps: Dumps) -> ScenarioResult:
    """The result with its error in a form that is rebuilt on the other side."""
    if result.error is None:
        return result
    error = _portable_error(result.error, dumps)
    if error is result.error:
        return result
    return result.with_error(error)


def _part_that_cannot_travel(value: Any, dumps: Dumps, path: str = "", depth: int = 0) -> tuple[str, Any]:
    """The innermost part of ``value`` (a path from the scenario, and the
    part) that does not survive pickling."""
    if depth < _MAX_DEPTH:
        if isinstance(value, Mapping):
            parts: Iterator[tuple[str, Any]] = ((f"{path}[{key!r}]", item) for key, item in value.items())
        elif isinstance(value, (list, tuple)):
            parts = ((f"{path}[{number}]", item) for number, item in enumerate(value))
        else:
            parts = iter(())
        for part_path, part in parts:
            if not _travels(part, dumps):
                return _part_that_cannot_travel(part, dumps, part_path, depth + 1)
    return path, value


def _why_not(value: Any, dumps: Dumps) -> str:
    try:
        pickle.loads(dumps(value))
    except Exception as failure:
        return f"{type(failure).__name__}: {failure}"
    return "it changed on the way"


def untravelled(what: str, value: Any, dumps: Dumps) -> TypeError:
    """The error of ``what`` (``value``), which cannot be sent to another
    process: it names the part that cannot be pickled, and why."""
    path, part = _part_that_cannot_travel(value, dumps)
    shown = repr(part)
    if len(shown) > 200:
        shown = shown[:197] + "..."
    place = f"its part {path} = " if path else ""
    return TypeError(
        f"{what} cannot be sent to another process: {place}{shown} ({type(part).__name__}) "
        f"cannot be pickled ({_why_not(part, dumps)})"
    )


def pack_jobs(jobs: list[Job], dumps: Dumps) -> tuple[list[Packed], list[ScenarioResult]]:
    """Each job pickled on its own, as (index, key, pickle); and the failed
    results of those that cannot be."""
    packed, refused = [], []
    for job in jobs:
        try:
            packed.append((job.index, job.key, dumps(job.scenario)))
        except Exception:
            error = untravelled(f"scenario {job.key!r}", job.scenario, dumps)
            error.add_note(f"scenario {job.key!r}")
            refused.append(not_run(job, error))
    return packed, refused


def unpack_job(packed: Packed) -> Job:
    """A job as it was before :func:`pack_jobs`; one whose scenario cannot
    be rebuilt here keeps the failure as its scenario, for the runner to
    report."""
    index, key, scenario = packed
    try:
        return Job(index, key, pickle.loads(scenario))
    except Exception as failure:
        refused = TypeError(f"the scenario could not be rebuilt in this process: {type(failure).__name__}: {failure}")
        return Job(index, key, UnusableScenario(refused))


_BATCHES_PER_THREAD = 4  # enough to balance the load, few enough to keep each task's overhead small


def batches(packed: list[Packed], batch_size: int | None, threads: int, *, guided: bool = False) -> list[list[Packed]]:
    """The packed jobs in batches of ``batch_size``. By default four batches
    for each thread that runs them; ``guided``: batches that shrink as the
    jobs left do (each a share of what is left for every thread, down to a
    sixteenth of the even share), taken first to last, so that the last
    ones to finish end close together."""
    if batch_size is not None or not guided:
        size = batch_size or max(1, -(-len(packed) // (threads * _BATCHES_PER_THREAD)))
        return [packed[start : start + size] for start in range(0, len(packed), size)]
    smallest = max(1, len(packed) // (threads * _BATCHES_PER_THREAD * 4))
    result, start = [], 0
    while start < len(packed):
        size = max(smallest, -(-(len(packed) - start) // (2 * threads)))
        result.append(packed[start : start + size])
        start += size
    return result


def check_shared(options: Any, dumps: Dumps) -> None:
    """Refuses, before anything runs, what every scenario shares when it
    cannot be sent to another process."""
    for what, value in (("data", options.data), ("params", options.params)):
        if value is not None and not _travels(value, dumps):
            raise untravelled(f"run_scenarios: the shared {what}", value, dumps)


def lost_batch(packed: list[Packed], failure: BaseException, where: str) -> list[ScenarioResult]:
    """Results for a batch that ``where`` could not run (its workers kept
    dying, the model could not be loaded ...): failed scenarios, so that
    the others' results are kept."""
    results = []
    for index, key, _ in packed:
        error = RuntimeError(f"{where} could not run the scenario: {type(failure).__name__}: {failure}")
        error.__cause__ = failure
        error.add_note(f"scenario {key!r}")
        results.append(not_run(Job(index, key, None), error))
    return results


# How long past the call's deadline to wait for the other processes to
# report the runs they stopped at it, before those scenarios are given up.
_DEADLINE_GRACE = 5.0


def arrival_timeout(options: RunOptions) -> float | None:
    """Seconds from now to wait for results from other processes: without
    a deadline for ever, else until a little after it."""
    if options.deadline is None:
        return None
    return max(0.0, options.deadline - time.time()) + _DEADLINE_GRACE


def late_batch(packed: list[Packed]) -> list[ScenarioResult]:
    """Results for the scenarios of a batch that had not come back at the
    call's deadline."""
    results = []
    for index, key, _ in packed:
        error = TimeoutError("the scenario's result did not arrive before the call's deadline")
        error.add_note(f"scenario {key!r}")
        results.append(not_run(Job(index, key, None), error, timed_out=True))
    return results
