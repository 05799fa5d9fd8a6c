"""vp.run_scenarios: one model over many scenarios, in threads or on a cluster."""

from __future__ import annotations

import os
import sys
from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Any

from ._progress import progress_bar
from ._scenario_model import ModelSource
from ._scenario_run import Job, RunOptions, ScenarioResult
from ._scenario_threads import run_in_threads

__all__ = ["run_scenarios", "ScenarioResult", "ScenarioResults", "ScenariosFailed"]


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


def run_scenarios(
    model: Any,
    scenarios: Any,
    *,
    data: Mapping[str, Any] | None = None,
    params: Mapping[str, Any] | None = None,
    threads: int | None = None,
    client: Any = None,
    check: bool = False,
    strict: bool = False,
    outputs: Sequence[str] | None = None,
    progress: bool | None = None,
    batch_size: int | None = None,
) -> ScenarioResults:
    """Run one model over many scenarios, in parallel threads or on a Dask cluster.

    Every scenario runs, whatever the others do: a failing one has its
    error in its result (or, with ``check``, in the exception raised at the
    end). Messages and printed output of each run are kept in its result
    instead of reaching ``sys.stderr`` and ``sys.stdout``.

    Args:
        model: a loaded :class:`Model` (cloned for each thread: its
            ``symbols`` entries are shared by the clones), a BIM file (a
            path object, or a one-line text that names an existing file or
            ends in ``.bim``), the contents of a BIM file (``bytes``), or
            any other text: the model's source. A cluster needs one of the
            last three.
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
        client: a ``dask.distributed.Client``: the scenarios run on its
            cluster instead, in batches of ``batch_size`` (by default four
            batches for each thread of the cluster).
        check: raise :class:`ScenariosFailed` at the end when any scenario
            failed.
        strict: stop each run at its first input label that is missing or
            cannot be converted (as for :func:`run`).
        outputs: the output labels to keep of each run (all by default);
            :meth:`ScenarioResults.to_frame` makes their columns.
        progress: show a progress bar (needs tqdm); by default only when
            tqdm is installed and ``sys.stderr`` is a terminal or notebook.

    Returns:
        A :class:`ScenarioResults` list, one :class:`ScenarioResult` per
        scenario in scenario order.

    Raises:
        ScenariosFailed: with ``check``, the errors of the failed scenarios.
        KeyboardInterrupt: after Ctrl-C, once the runs under way have been
            stopped (threads) or the batches cancelled (cluster); no
            scenario starts after it.
        TypeError, ValueError: unusable arguments (no scenario runs).
        CompileError, RuntimeError, FileNotFoundError: a model that does
            not compile or load.
    """
    source = ModelSource(model)
    if client is not None and threads is not None:
        raise ValueError("run_scenarios: threads is for a run in this process; a cluster runs as many as its workers have")
    if client is None and batch_size is not None:
        raise ValueError("run_scenarios: batch_size is for a run on a cluster")
    if threads is not None and threads < 1:
        raise ValueError(f"run_scenarios: threads must be at least 1, not {threads}")
    if batch_size is not None and batch_size < 1:
        raise ValueError(f"run_scenarios: batch_size must be at least 1, not {batch_size}")
    jobs, count, keys = _jobs(scenarios)
    options = RunOptions(data=data, params=params, strict=strict, outputs=None if outputs is None else list(outputs))
    if client is not None:
        from ._scenario_dask import run_on_cluster

        bim = source.bim_bytes()
        job_list = list(jobs)
        bar = progress_bar(progress, len(job_list))
        try:
            results = run_on_cluster(client, bim, job_list, options, batch_size, bar)
        finally:
            bar.close()
    else:
        loaded, owned = source.loaded()
        bar = progress_bar(progress, count)
        try:
            wanted = threads or _default_threads()
            results = run_in_threads(loaded, jobs, options, wanted if count is None else min(wanted, count), bar)
        finally:
            bar.close()
            if owned:
                loaded.__exit__(None, None, None)
    batch = ScenarioResults(results, keys if keys is not None else range(len(results)), options.outputs)
    if check and batch.failed:
        failed = batch.failed
        shown = ", ".join(repr(result.key) for result in failed[:10]) + (", ..." if len(failed) > 10 else "")
        raise ScenariosFailed(
            f"{len(failed)} of {len(batch)} scenarios failed: {shown}", [r.error for r in failed if r.error], batch
        )
    return batch
