"""One scenario on one instance of a model: what it is given, what it gives.

A :class:`ScenarioRunner` owns one instance of the model, made once for a
thread and kept for every scenario that thread runs. Each run's messages
(what it writes to ``sys.stderr``) and printed output (the model's default
output stream) are kept with its result instead of reaching the process's
streams, where the runs of many threads would mix.
"""

from __future__ import annotations

import copy
import dataclasses
import threading
import time
from collections.abc import Iterator, Mapping, Sequence
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Any

import _vordapy

from ._capture import Capture, capture_stderr
from ._data import run_data
from ._errors import parse_input_failure
from ._run import run_captured, run_failure, solve_failure
from ._scenario_watch import watching

__all__ = ["Job", "RunOptions", "ScenarioResult", "ScenarioRunner", "UnusableScenario", "not_run"]

# The model's default output stream while it runs scenarios: an entry of its
# own symbols (a plain name: dotted names would be read as attribute paths).
_PRINTED_STREAM = "vordapy_scenario_printed"


@dataclass(frozen=True)
class Job:
    """A scenario as the batch numbered it: its position, the key it is
    known by (the DataFrame's index label, or the position) and the
    scenario as given."""

    index: int
    key: Any
    scenario: Any


@dataclass(frozen=True)
class RunOptions:
    """What every scenario of a batch shares."""

    data: Mapping[str, Any] | None = None
    params: Mapping[str, Any] | None = None
    strict: bool = False
    check_solve: bool = True  # a last solve without an answer fails the scenario
    outputs: Sequence[str] | None = None
    timeout: float | None = None  # seconds each run may take
    deadline: float | None = None  # the time.time() at which every run stops

    def limit(self, start: float) -> float | None:
        """The time.time() at which a run started at ``start`` is stopped."""
        if self.timeout is None:
            return self.deadline
        own = start + self.timeout
        return own if self.deadline is None else min(own, self.deadline)


@dataclass(frozen=True)
class ScenarioResult:
    """The outcome of one scenario.

    Attributes:
        index: the scenario's position in the batch, from 0.
        key: the label of its row for a DataFrame of scenarios, else ``index``.
        exec_status: the run's :class:`ExecStatus`; ``None`` when the run
            never started (the scenario could not be used).
        exit_code: the model's exit code; ``None`` when the run never started.
        output: the output dictionary (only the chosen ``outputs``, when
            the batch named some).
        messages: the lines the run wrote to ``sys.stderr``: run-time
            errors and the labels of input that could not be used.
        printed: the text the model wrote to its default output stream.
        error: ``None`` for a scenario that ran OK, used all of its
            input and whose last solve gave an answer; else a
            :class:`RunError` (a :class:`SolveError` when the last solve
            ended infeasible, unbounded, failed, with invalid data or
            doubtful, unless
            the batch was run with ``check_solve=False`` or the model sets
            ``problem.outcome_handled``), a ``TimeoutError`` (the run
            was stopped at its time limit or the call's deadline, or did
            not start before the deadline), or the exception that kept the
            run from starting (a ``TypeError`` for a malformed scenario ...).
        timed_out: whether the scenario was stopped, or not started, for
            its time limit or the call's deadline.
    """

    index: int
    key: Any
    exec_status: _vordapy.ExecStatus | None
    exit_code: int | None
    output: dict[Any, Any] = field(repr=False)
    messages: list[str] = field(repr=False)
    printed: str = field(repr=False)
    error: Exception | None = None
    timed_out: bool = False

    @property
    def ok(self) -> bool:
        """Whether the run ended OK, used all of its input and its last
        solve gave an answer (see ``error``)."""
        return self.error is None

    def with_error(self, error: Exception) -> ScenarioResult:
        return dataclasses.replace(self, error=error)


class UnusableScenario:
    """Stands for a scenario that could not be rebuilt in this process:
    running it fails with ``error``."""

    def __init__(self, error: Exception) -> None:
        self.error = error


def not_run(job: Job, error: Exception, *, printed: str = "", timed_out: bool = False) -> ScenarioResult:
    """The result of a scenario whose run never started."""
    return ScenarioResult(job.index, job.key, None, None, {}, [], printed, error, timed_out)


def scenario_parts(scenario: Any, options: RunOptions) -> tuple[dict[Any, Any] | None, dict[str, Any] | str | None]:
    """The input data and parameters of a scenario (a mapping with the keys
    ``"params"`` and ``"data"``, both optional) over those every scenario
    shares."""
    if isinstance(scenario, UnusableScenario):
        raise scenario.error
    if not isinstance(scenario, Mapping):
        raise TypeError(f"a scenario must be a mapping with 'params' and 'data', not {type(scenario).__name__}")
    unknown = set(scenario) - {"params", "data"}
    if unknown:
        raise ValueError(f"a scenario has only 'params' and 'data', not {', '.join(map(repr, sorted(map(str, unknown))))}")
    data, params = scenario.get("data"), scenario.get("params")
    if options.data is not None:
        data = {**options.data, **(data or {})}
    if options.params is not None:
        if isinstance(params, str):
            raise TypeError("a scenario's parameters must be a mapping when the batch shares parameters")
        params = {**options.params, **(params or {})}
    elif params is not None and not isinstance(params, (Mapping, str)):
        raise TypeError(f"a scenario's parameters must be a mapping or a text, not {type(params).__name__}")
    return run_data(data), dict(params) if isinstance(params, Mapping) else params


def _timed_out(options: RunOptions, start: float, limit: float | None, failure: Exception | None) -> TimeoutError:
    """The error of a run stopped at its limit: its own time limit, or the call's deadline."""
    if options.timeout is not None and limit == start + options.timeout:
        error = TimeoutError(f"the scenario's run was stopped at its time limit of {options.timeout:g} s")
    else:
        error = TimeoutError("the scenario's run was stopped at the call's deadline")
    error.__cause__ = failure
    return error


class _Printed:
    """The model's default output stream: collects the text of one run."""

    encoding = "utf-8"

    def __init__(self) -> None:
        self._parts: list[str] = []

    def write(self, text: str) -> int:
        self._parts.append(text)
        return len(text)

    def flush(self) -> None:
        pass

    def take(self) -> str:
        text, self._parts = "".join(self._parts), []
        return text


class ScenarioRunner:
    """One instance of a model, cloned from ``model``, for one thread.

    The clone starts with the entries of ``model.symbols`` (the streams and
    data objects the model names), shared with the other instances.
    """

    def __init__(self, model: _vordapy.Model) -> None:
        self.model = copy.copy(model)
        self._printed = _Printed()
        self.model.symbols.update(model.symbols)
        self.model.symbols[_PRINTED_STREAM] = self._printed
        self.model.set_default_stream(_vordapy.StreamType.OUTPUT, "vordapy:" + _PRINTED_STREAM)
        self._session: tuple[int, Capture] | None = None  # the thread that holds one, and its capture
        self._strict_run = False

    @contextmanager
    def session(self) -> Iterator[None]:
        """One capture of this thread's error stream for the runs it makes
        inside the block, instead of one per run: a capture begins and ends
        under a process-wide lock, which threads running short models one
        after another would otherwise queue for at every run."""
        with capture_stderr(echo=False, on_line=self._on_line) as capture:
            self._session = (threading.get_ident(), capture)
            try:
                yield
            finally:
                self._session = None

    def _on_line(self, line: str) -> None:
        if self._strict_run and parse_input_failure(line) is not None:
            self.model.stop()

    def _run_model(self, data: Any, params: Any, strict: bool) -> tuple[dict[Any, Any], list[str]]:
        """The run's output and the lines it wrote to ``sys.stderr``."""
        session = self._session
        if session is None or session[0] != threading.get_ident():
            return run_captured(self.model, data, params, strict=strict, echo=False)
        capture = session[1]
        capture.lines = []
        self._strict_run = strict
        try:
            output = self.model.run(data, dict(params) if isinstance(params, Mapping) else params)
        finally:
            self._strict_run = False
            capture.finish()
        return output, capture.lines

    def run(self, job: Job, options: RunOptions) -> ScenarioResult:
        """Runs one scenario; every failure ends in the result, none is raised."""
        start = time.time()
        if options.deadline is not None and start >= options.deadline:
            late = TimeoutError("the scenario did not start before the call's deadline")
            late.add_note(f"scenario {job.key!r}")
            return not_run(job, late, timed_out=True)
        limit = options.limit(start)
        try:
            data, params = scenario_parts(job.scenario, options)
            if limit is None:
                output, messages = self._run_model(data, params, options.strict)
                stopped = False
            else:
                with watching(self.model, limit) as ticket:
                    output, messages = self._run_model(data, params, options.strict)
                stopped = ticket.fired and self.model.exec_status == _vordapy.ExecStatus.STOP
        except Exception as refused:  # the scenario, or its arguments, could not be used
            refused.add_note(f"scenario {job.key!r}")
            return not_run(job, refused, printed=self._printed.take())
        failure: Exception | None = run_failure(self.model, messages, output)
        if failure is None and options.check_solve:
            failure = solve_failure(self.model, messages, output)
        if stopped:
            failure = _timed_out(options, start, limit, failure)
        if failure is not None:
            failure.add_note(f"scenario {job.key!r}")
        if options.outputs is not None:
            output = {label: output[label] for label in options.outputs if label in output}
        return ScenarioResult(
            job.index, job.key, self.model.exec_status, self.model.exit_code, output, messages, self._printed.take(),
            failure, stopped,
        )

    def stop(self) -> None:
        """Asks a run under way to stop (from another thread); nothing when idle."""
        try:
            self.model.stop()
        except RuntimeError:  # released meanwhile
            pass

    def close(self) -> None:
        self.model.__exit__(None, None, None)
