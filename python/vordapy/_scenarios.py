"""vp.run_scenarios and its forms that give results as they arrive: one
model over many scenarios, in threads, in worker processes or on a cluster."""

from __future__ import annotations

import concurrent.futures
import os
import sys
import threading
import time
from collections.abc import Callable, Generator, Iterable, Iterator, Mapping, Sequence
from typing import Any, Protocol

from ._progress import Progress, progress_bar
from ._scenario_model import ModelSource
from ._scenario_run import Job, RunOptions, ScenarioResult
from ._scenario_threads import ThreadBatch
from ._scenario_travel import RemoteError

__all__ = [
    "run_scenarios", "iter_scenarios", "submit_scenarios",
    "RemoteError", "ScenarioArrivals", "ScenarioFutures", "ScenarioResult", "ScenarioResults", "ScenariosFailed",
]


class ScenarioResults(list[ScenarioResult]):
    """The results of a batch, one per scenario, in scenario order.

    Attributes:
        keys: the scenarios' keys in order (a DataFrame's index, else the
            positions).
        outputs: the output labels the batch kept (``None``: all).
    """

    def __init__(self, results: Iterable[ScenarioResult], keys: Any, outputs: Sequence[str] | None) -> None:
        super().__init__(results)
        self.keys = keys
        self.outputs = None if outputs is None else list(outputs)

    @property
    def failed(self) -> list[ScenarioResult]:
        """The results of the scenarios that did not end OK or could not use all of their input."""
        return [result for result in self if result.error is not None]

    def to_frame(self, outputs: Sequence[str] | None = None) -> Any:
        """A pandas ``DataFrame`` with a row per scenario, indexed by the
        scenarios' keys, and a column per output label: ``outputs``, else
        those the batch kept, else every label that some scenario wrote
        (in the order first written). A label a scenario did not write
        (as a failed one) is missing (``NaN`` or ``None``) in its row.
        Arrays have a frame of their own (:meth:`array_frame`): a label
        that holds one is left out, or refused when ``outputs`` names it.

        Raises:
            ValueError: ``outputs`` names a label that holds an array."""
        import pandas

        if outputs is not None:
            for label in outputs:
                if self._holds_array(label):
                    raise ValueError(f"to_frame: '{label}' holds an array; array_frame('{label}') gives it as a "
                                     "long frame")
            labels = list(outputs)
        else:
            kept = self.outputs if self.outputs is not None else self._labels()
            labels = [label for label in kept if not self._holds_array(label)]
        rows = [[result.output.get(label) for label in labels] for result in self]
        return pandas.DataFrame(rows, index=self._key_index(), columns=labels)

    def array_frame(self, label: str, index_names: Sequence[str] | None = None) -> Any:
        """An array output of every scenario as one long ``DataFrame``: a
        row per entry of each scenario's array, in scenario order, with the
        scenario's key (a column per level of the keys, named as they are,
        else ``"scenario"``), the entry's index values (a column per
        dimension, named ``index_names``, by default ``"index1"``,
        ``"index2"`` ...) and its value (a column named ``label``).
        Scenarios that did not write ``label`` give no rows.

        Raises:
            ValueError: ``label`` holds no array, or ``index_names`` does
                not name every dimension."""
        import pandas

        arrays = [(key, result.output[label]) for key, result in zip(self._key_index(), self)
                  if label in result.output]
        if not all(isinstance(array, dict) for _, array in arrays):
            raise ValueError(f"array_frame: '{label}' holds no array")
        dimensions = next((len(k) if isinstance(k, tuple) else 1 for _, a in arrays for k in a), 1)
        names = list(index_names) if index_names is not None else [f"index{d}" for d in range(1, dimensions + 1)]
        if len(names) != dimensions:
            raise ValueError(f"array_frame: '{label}' has {dimensions} dimensions, {len(names)} index names given")
        key_index = self._key_index()
        key_names = [name if name is not None else ("scenario" if key_index.nlevels == 1 else f"scenario{level}")
                     for level, name in enumerate(key_index.names, 1)]
        rows = [(*(key if key_index.nlevels > 1 else (key,)), *(entry if dimensions > 1 else (entry,)), value)
                for key, array in arrays for entry, value in array.items()]
        return pandas.DataFrame(rows, columns=[*key_names, *names, label])

    def _key_index(self) -> Any:
        import pandas

        return self.keys if isinstance(self.keys, pandas.Index) else pandas.Index(list(self.keys))

    def _holds_array(self, label: str) -> bool:
        return any(isinstance(result.output.get(label), dict) for result in self)

    def _labels(self) -> list[Any]:
        return list(dict.fromkeys(label for result in self for label in result.output))


class ScenariosFailed(ExceptionGroup):
    """Some scenarios of a batch run with ``check=True`` failed.

    The group holds each failed scenario's error (a :class:`RunError`, or
    the exception that kept it from running), in scenario order, each with
    the note "scenario KEY"; ``results`` holds every scenario's result,
    the good ones included.
    """

    results: ScenarioResults

    def __new__(cls, message: str, errors: Sequence[Exception], results: ScenarioResults) -> ScenariosFailed:
        group = super().__new__(cls, message, errors)
        group.results = results
        return group

    def __init__(self, message: str, errors: Sequence[Exception], results: ScenarioResults) -> None:
        super().__init__(message, errors)

    def derive(self, errors: Sequence[Exception]) -> ScenariosFailed:  # type: ignore[override]
        return ScenariosFailed(self.message, errors, self.results)


def _parameter_value(cell: Any) -> Any:
    """A frame's cell as a parameter value: a plain Python scalar, and an
    integral float as an integer, which a real parameter takes as well (a
    column of integers with an empty cell is a float column in pandas)."""
    value = cell.item() if hasattr(cell, "item") else cell
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def _frame_jobs(frame: Any) -> Iterator[Job]:
    """A row per scenario; each column is a parameter of that name, and an
    empty cell (``NaN``, ``None``) leaves the parameter at its default."""
    import pandas

    names = list(frame.columns)
    not_texts = [name for name in names if not isinstance(name, str)]
    if not_texts:
        raise TypeError(f"run_scenarios: the columns of a scenario frame name parameters and must be texts, not {not_texts!r}")
    for index, (key, *values) in enumerate(frame.itertuples(index=True, name=None)):
        params = {
            name: _parameter_value(value)
            for name, value in zip(names, values)
            if not (pandas.api.types.is_scalar(value) and pandas.isna(value))
        }
        yield Job(index, key, {"params": params})


def _jobs(scenarios: Any) -> tuple[Iterator[Job], int | None, Any]:
    """The jobs of the scenarios, their number when known, and their keys
    (``None`` for positions, to be counted as they come)."""
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(scenarios, pandas.DataFrame):
        return _frame_jobs(scenarios), len(scenarios), scenarios.index
    if isinstance(scenarios, (Mapping, str, bytes)) or not isinstance(scenarios, Iterable):
        raise TypeError(f"run_scenarios: scenarios must be an iterable of scenarios or a DataFrame, not {type(scenarios).__name__}")
    count = len(scenarios) if isinstance(scenarios, Sequence) else None
    return (Job(index, index, scenario) for index, scenario in enumerate(scenarios)), count, None


def _default_threads() -> int:
    counter = getattr(os, "process_cpu_count", os.cpu_count)
    return counter() or 1


class _Batch(Protocol):
    def arrivals(self) -> Iterator[ScenarioResult]: ...
    def close(self) -> None: ...


_CLUSTER_ONLY = ("batch_size", "resources", "workers", "priority", "retries")


class _Call:
    """One call's scenarios, started on threads, processes or a cluster."""

    def __init__(self, batch: _Batch, keys: Any, outputs: Sequence[str] | None, bar: Progress) -> None:
        self.batch = batch
        self.keys = keys
        self.outputs = outputs
        self.bar = bar
        self._closing = threading.Lock()
        self._closed = False

    def arrivals(self) -> Generator[ScenarioResult]:
        """Every result as it arrives; the batch is closed (runs stopped,
        threads and processes ended) however the iteration ends."""
        try:
            for result in self.batch.arrivals():
                self.bar.update(1)
                yield result
        finally:
            self.close()

    def close(self) -> None:
        """Stops what is left of the call, once: from the thread that takes
        the results, or from one that cancels the call meanwhile."""
        with self._closing:
            if self._closed:
                return
            self._closed = True
            try:
                self.batch.close()
            finally:
                self.bar.close()


class ScenarioArrivals(Iterator[ScenarioResult]):
    """The results of a call as its scenarios end (what
    :func:`iter_scenarios` returns). ``close()``, leaving a ``with`` block
    or dropping the iterator stops the runs under way and starts no new
    one."""

    def __init__(self, call: _Call) -> None:
        self._call = call
        self._results = call.arrivals()

    def __next__(self) -> ScenarioResult:
        return next(self._results)

    def close(self) -> None:
        self._results.close()
        self._call.close()  # also when the iteration never began

    def __enter__(self) -> ScenarioArrivals:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


def _releaser(model: Any) -> Callable[[], None]:
    def release() -> None:
        model.__exit__(None, None, None)

    return release


def _start(
    model: Any,
    scenarios: Any,
    *,
    data: Mapping[str, Any] | None = None,
    params: Mapping[str, Any] | None = None,
    threads: int | None = None,
    processes: int | None = None,
    client: Any = None,
    strict: bool = False,
    check_solve: bool = True,
    outputs: Sequence[str] | None = None,
    progress: bool | None = None,
    batch_size: int | None = None,
    timeout: float | None = None,
    deadline: float | None = None,
    resources: Mapping[str, float] | None = None,
    workers: Any = None,
    priority: int | None = None,
    retries: int | None = None,
    _wrap_jobs: Callable[[list[Job]], Iterator[Job]] | None = None,
) -> _Call:
    source = ModelSource(model)
    if client is not None and threads is not None:
        raise ValueError("run_scenarios: threads is for a run in this process; a cluster runs as many as its workers have")
    if client is not None and processes is not None:
        raise ValueError("run_scenarios: processes is for a run on this machine; a cluster runs as many as it has")
    if threads is not None and processes is not None:
        raise ValueError("run_scenarios: threads and processes exclude each other: each process runs one scenario at a time")
    given = {"batch_size": batch_size, "resources": resources, "workers": workers, "priority": priority, "retries": retries}
    if client is None:
        for name in _CLUSTER_ONLY:
            if name == "batch_size" and processes is not None:
                continue  # processes take batches as well
            if given[name] is not None:
                where = "on a cluster or in processes" if name == "batch_size" else "on a cluster"
                raise ValueError(f"run_scenarios: {name} is for a run {where}")
    for name, count in (("threads", threads), ("processes", processes), ("batch_size", batch_size)):
        if count is not None and (isinstance(count, bool) or not isinstance(count, int) or count < 1):
            raise ValueError(f"run_scenarios: {name} must be at least 1, not {count}")
    for name, seconds in (("timeout", timeout), ("deadline", deadline)):
        if seconds is not None and not seconds > 0:
            raise ValueError(f"run_scenarios: {name} must be a number of seconds above 0, not {seconds}")
    jobs, count, keys = _jobs(scenarios)
    options = RunOptions(
        data=data, params=params, strict=strict, check_solve=check_solve, outputs=None if outputs is None else list(outputs),
        timeout=timeout, deadline=None if deadline is None else time.time() + deadline,
    )
    job_list = list(jobs) if client is not None or processes is not None or _wrap_jobs is not None else None
    if job_list is not None:
        count, jobs = len(job_list), iter(job_list)
    if client is not None or processes is not None:
        bim = source.bim_bytes("a cluster" if client is not None else "a pool of processes")
    else:
        loaded, owned = source.loaded()
    bar = progress_bar(progress, count)
    try:
        batch: _Batch
        if job_list is not None and _wrap_jobs is not None:
            jobs = _wrap_jobs(job_list)
        if client is not None:
            from ._scenario_dask import ClusterBatch

            submit = {name: given[name] for name in _CLUSTER_ONLY[1:] if given[name] is not None}
            batch = ClusterBatch(client, bim, list(jobs), options, batch_size, submit)
        elif processes is not None:
            from ._scenario_processes import ProcessBatch

            batch = ProcessBatch(bim, list(jobs), options, processes, batch_size)
        else:
            wanted = threads or _default_threads()
            threads_used = wanted if count is None else min(wanted, count)
            batch = ThreadBatch(loaded, jobs, options, threads_used, _releaser(loaded) if owned else None)
    except BaseException:
        bar.close()
        if client is None and processes is None and owned:
            loaded.__exit__(None, None, None)
        raise
    return _Call(batch, keys, options.outputs, bar)


def run_scenarios(
    model: Any,
    scenarios: Any,
    *,
    data: Mapping[str, Any] | None = None,
    params: Mapping[str, Any] | None = None,
    threads: int | None = None,
    processes: int | None = None,
    client: Any = None,
    check: bool = False,
    strict: bool = False,
    check_solve: bool = True,
    outputs: Sequence[str] | None = None,
    progress: bool | None = None,
    batch_size: int | None = None,
    timeout: float | None = None,
    deadline: float | None = None,
    resources: Mapping[str, float] | None = None,
    workers: Any = None,
    priority: int | None = None,
    retries: int | None = None,
) -> ScenarioResults:
    """Run one model over many scenarios, in parallel threads, in worker
    processes or on a Dask cluster.

    Every scenario runs, whatever the others do: a failing one has its
    error in its result (or, with ``check``, in the exception raised at the
    end). Messages and printed output of each run are kept in its result
    instead of reaching ``sys.stderr`` and ``sys.stdout``.

    Args:
        model: a loaded :class:`Model` (cloned for each thread: its
            ``symbols`` entries are shared by the clones), a BIM file (a
            path object, or a one-line text that names an existing file or
            ends in ``.bim``), the contents of a BIM file (``bytes``), or
            any other text: the model's source. Processes and a cluster
            need one of the last three.
        scenarios: an iterable of scenarios, each a mapping with the
            optional keys ``"params"`` (parameter values, or a parameter
            text) and ``"data"`` (input data by label, as for :func:`run`);
            or a pandas ``DataFrame`` with a scenario per row, each column
            a parameter of that name (an empty cell keeps the model's
            default), keyed by its index.
        data: input data every scenario gets; a scenario's own ``"data"``
            entries replace those of the same label.
        params: parameter values every scenario gets, under its own.
        threads: how many threads run scenarios at once (as many as the
            process may use cores by default); each has its own instance
            of the model, made once.
        processes: run the scenarios in this many worker processes instead
            of threads (for models so short that the Python work around
            each run counts), in batches of ``batch_size`` (by default
            batches that shrink towards the end, so that the processes
            finish close together); each process loads the model once.
        client: a ``dask.distributed.Client``: the scenarios run on its
            cluster instead, in batches of ``batch_size`` (by default four
            batches for each thread of the cluster).
        check: raise :class:`ScenariosFailed` at the end when any scenario
            failed.
        strict: stop each run at its first input label that is missing or
            cannot be converted (as for :func:`run`).
        check_solve: a scenario whose run ended OK but whose last solve
            ended infeasible, unbounded, failed, with invalid data or
            doubtful has a
            :class:`SolveError` in its result, as :func:`run` raises one;
            with ``False`` its result is ok and the caller reads the
            outcome (the model's ``problem.outcome_handled`` says the same).
        outputs: the output labels to keep of each run (all by default);
            :meth:`ScenarioResults.to_frame` makes their columns.
        progress: show a progress bar (needs tqdm); by default only when
            tqdm is installed and ``sys.stderr`` is a terminal or notebook.
        timeout: seconds each scenario's run may take: a run still going
            then is stopped, and its result has a ``TimeoutError`` and
            ``timed_out`` set.
        deadline: seconds the whole call may take: the runs still going
            then are stopped and the scenarios not started are not run;
            their results have a ``TimeoutError`` and ``timed_out`` set.
        resources, workers, priority, retries: passed on to
            ``Client.submit`` for each batch on a cluster (``retries`` is
            1 unless given): the worker resources a batch needs, the
            workers that may run it, its priority, how often a batch whose
            worker died is run again.

    Returns:
        A :class:`ScenarioResults` list, one :class:`ScenarioResult` per
        scenario in scenario order.

    Raises:
        ScenariosFailed: with ``check``, the errors of the failed scenarios.
        KeyboardInterrupt: after Ctrl-C, once the runs under way have been
            stopped (threads, processes) or the batches cancelled
            (cluster); no scenario starts after it.
        TypeError, ValueError: unusable arguments (no scenario runs).
        CompileError, RuntimeError, FileNotFoundError: a model that does
            not compile or load.
    """
    call = _start(
        model, scenarios, data=data, params=params, threads=threads, processes=processes, client=client,
        strict=strict, check_solve=check_solve, outputs=outputs, progress=progress, batch_size=batch_size, timeout=timeout,
        deadline=deadline, resources=resources, workers=workers, priority=priority, retries=retries,
    )
    results = sorted(call.arrivals(), key=lambda result: result.index)
    batch = ScenarioResults(results, call.keys if call.keys is not None else range(len(results)), call.outputs)
    if check and batch.failed:
        failed = batch.failed
        shown = ", ".join(repr(result.key) for result in failed[:10]) + (", ..." if len(failed) > 10 else "")
        raise ScenariosFailed(
            f"{len(failed)} of {len(batch)} scenarios failed: {shown}", [r.error for r in failed if r.error], batch
        )
    return batch


def iter_scenarios(model: Any, scenarios: Any, **arguments: Any) -> ScenarioArrivals:
    """The results of :func:`run_scenarios` one by one, as each scenario
    ends (completion order; each result's ``index`` and ``key`` say which
    scenario it is). Takes the same arguments, except ``check``.

    The scenarios start at once. Leaving the iteration early (``break``
    out of a ``with`` block, ``close()``, or dropping the iterator) stops
    the runs under way and starts no new one; the scenarios' iterator,
    when one fails, raises at the end.

    Raises:
        TypeError, ValueError, CompileError, RuntimeError,
        FileNotFoundError: at the call, as for :func:`run_scenarios`.
    """
    return ScenarioArrivals(_start(model, scenarios, **arguments))


class ScenarioFutures(list[concurrent.futures.Future[ScenarioResult]]):
    """A ``concurrent.futures.Future`` per scenario, in scenario order, each
    done with the scenario's :class:`ScenarioResult` (failed scenarios
    included: a future holds an exception only when the call itself
    failed, as a scenarios' iterator that raised). They work with
    ``concurrent.futures.wait`` and ``as_completed``.

    Attributes:
        keys: the scenarios' keys in order.
        outputs: the output labels the batch kept (``None``: all).
    """

    def __init__(self, futures: list[concurrent.futures.Future[ScenarioResult]], keys: Any,
                 outputs: Sequence[str] | None, call: _Call) -> None:
        super().__init__(futures)
        self.keys = keys
        self.outputs = None if outputs is None else list(outputs)
        self._call = call
        self._collector = threading.Thread(target=self._collect, name="vordapy-scenario-futures", daemon=True)
        self._collector.start()

    def _collect(self) -> None:
        try:
            for result in self._call.arrivals():
                future = self[result.index]
                if not future.done():
                    future.set_result(result)
        except BaseException as failure:
            for future in self:
                if not future.done():
                    future.set_exception(failure)
        for future in self:  # the call was cancelled before these ran
            if not future.cancel() and not future.done():
                future.set_exception(concurrent.futures.CancelledError())

    def cancel(self) -> None:
        """Stops the runs under way and starts no new one; waits until they
        have ended. The futures of scenarios not run are cancelled."""
        for future in self:
            future.cancel()
        self._call.close()
        self._collector.join()

    def results(self, timeout: float | None = None) -> ScenarioResults:
        """Waits for every scenario and gives the results in scenario order."""
        concurrent.futures.wait(self, timeout)
        return ScenarioResults((future.result(0) for future in self), self.keys, self.outputs)


def submit_scenarios(model: Any, scenarios: Any, **arguments: Any) -> ScenarioFutures:
    """Starts :func:`run_scenarios` and returns at once: a
    :class:`ScenarioFutures` list with a future per scenario, in scenario
    order. Takes the same arguments, except ``check``.

    In threads, cancelling a scenario's future before it starts keeps it
    from running; in processes and on a cluster the batches go out at
    once, and only :meth:`ScenarioFutures.cancel` stops them.

    Raises:
        TypeError, ValueError, CompileError, RuntimeError,
        FileNotFoundError: at the call, as for :func:`run_scenarios`.
    """
    futures: list[concurrent.futures.Future[ScenarioResult]] = []

    def runnable(jobs: list[Job]) -> Iterator[Job]:
        futures.extend(concurrent.futures.Future() for _ in jobs)
        return (job for job in jobs if futures[job.index].set_running_or_notify_cancel())

    call = _start(model, scenarios, _wrap_jobs=runnable, **arguments)
    return ScenarioFutures(futures, call.keys if call.keys is not None else range(len(futures)), call.outputs, call)
