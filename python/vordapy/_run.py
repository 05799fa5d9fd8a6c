"""vp.run: a model run that fails loudly."""

from __future__ import annotations

import sys
from collections.abc import Mapping
from typing import Any

import _vordapy

from ._capture import capture_stderr
from ._data import run_data
from ._errors import RunError, SolveError, parse_input_failure
from ._outcome import FAILED_OUTCOMES, outcome, parse_iis

__all__ = ["run"]


def run(
    model: _vordapy.Model,
    data: Mapping[str, Any] | None = None,
    params: Mapping[str, Any] | str | None = None,
    *,
    check: bool = True,
    strict: bool = False,
    check_solve: bool = True,
    echo: bool = False,
) -> dict[Any, Any]:
    """Run a loaded model and return the data it wrote to ``"vordapy:"``.

    The lines written to ``sys.stderr`` during the run (the model's error
    stream, run-time errors, input labels that could not be filled) are
    kept: a failed run raises them in its :class:`RunError` and does not
    print them; any other run writes them to ``sys.stderr`` when it ends.
    With ``echo`` they reach ``sys.stderr`` as they are written, in every
    case.

    Args:
        model: a loaded :class:`Model`.
        data: input data by label, as for ``Model.run`` (``input_data``);
            pandas ``Series`` with a ``MultiIndex`` and long ``DataFrame``
            objects fill arrays of any dimension (see :func:`to_model_data`).
        params: parameter values (``{"N": 10}``) or a parameter text
            (``"N=10"``), as ``exec_params`` of ``Model.run``.
        check: raise :class:`RunError` when the run did not end OK or when
            an input label was missing from ``data`` or could not be
            converted, and :class:`SolveError` (a :class:`RunError`) when
            the model's last solve ended infeasible, unbounded, failed,
            with invalid data or doubtful; with ``False`` the caller reads
            ``model.exec_status``, ``model.exit_code`` and
            ``model.problem_status`` itself.
        strict: stop the run as soon as an input label is missing or cannot
            be converted, so that the model computes nothing from
            incomplete data (it then ends with ``STOP``), and end it with
            ``ERROR`` at the data block that leaves an entry of a dense
            input array without a value, read or not (the run parameter
            ``data.strict=true``).
        check_solve: with ``False``, the caller reads the outcome of the
            model's solves itself: ``check`` raises no :class:`SolveError`
            (a model says the same with ``problem.outcome_handled := true``).
        echo: pass the run's messages on to ``sys.stderr`` as they arrive
            (also those a :class:`RunError` carries).

    Returns:
        The output dictionary of the run.

    Raises:
        RunError: with ``check``, the run failed; it carries the status, the
            exit code, the run-time errors with their places and every input
            label that failed.
        SolveError: with ``check`` and ``check_solve``, the run ended OK but
            its last solve did not give an answer; it carries the outcome
            and its explanation (the irreducible infeasible subset, the entry
            with a NaN).
        RuntimeError, ValueError, TypeError: as ``Model.run`` (an unloaded
            model, a model already running, arguments of the wrong kind).
    """
    lines: list[str] = []
    try:
        output, _ = run_captured(model, run_data(data), params, strict=strict, echo=echo, lines=lines)
        failure = run_failure(model, lines, output) if check else None
        if failure is None and check and check_solve:
            failure = solve_failure(model, lines, output)
        if failure is not None:
            lines = []  # the exception carries them
            raise failure
    finally:
        if not echo:
            _pass_on(lines)
    return output


def _pass_on(lines: list[str]) -> None:
    """Writes kept message lines to ``sys.stderr``, as they were written."""
    if lines:
        sys.stderr.write("".join(line + "\n" for line in lines))
        sys.stderr.flush()


def run_captured(
    model: _vordapy.Model,
    input_data: dict[Any, Any] | None,
    params: Mapping[str, Any] | str | None,
    *,
    strict: bool,
    echo: bool,
    lines: list[str] | None = None,
) -> tuple[dict[Any, Any], list[str]]:
    """Runs the model once; returns its output and the lines this thread
    wrote to ``sys.stderr`` meanwhile (passed on to it with ``echo``).

    Given ``lines``, the lines are also added to it, even when the run
    raises. With ``strict`` the first input label that could not be filled
    asks the run to stop, and a data block that leaves an entry of a dense
    input array without a value ends the run there (the run parameter
    ``data.strict``)."""
    # Model.run takes parameter values only as a dict (any other mapping
    # would be refused as neither a dict nor a text).
    run_params = dict(params) if isinstance(params, Mapping) else params
    if strict:
        run_params = _with_strict_data(run_params)

    def stop_on_input_failure(line: str) -> None:
        if parse_input_failure(line) is not None:
            model.stop()

    with capture_stderr(echo=echo, on_line=stop_on_input_failure if strict else None) as messages:
        try:
            output = model.run(input_data, run_params)
        finally:
            if lines is not None:
                messages.finish()
                lines.extend(messages.lines)
    return output, messages.lines


def _with_strict_data(params: dict[str, Any] | str | None) -> dict[str, Any] | str:
    if params is None:
        return {_STRICT_DATA: True}
    if isinstance(params, dict):
        return {**params, _STRICT_DATA: True}
    return f"{params},{_STRICT_DATA}=true" if params.strip() else f"{_STRICT_DATA}=true"


_STRICT_DATA = "data.strict"


def run_failure(model: _vordapy.Model, messages: list[str], output: dict[Any, Any]) -> RunError | None:
    """The :class:`RunError` of a run that did not end OK or could not use
    all of its input, else ``None``."""
    failed = any(parse_input_failure(line) is not None for line in messages)
    if model.exec_status != _vordapy.ExecStatus.OK or failed:
        return RunError(model.exec_status, model.exit_code, messages, output)
    return None


def solve_failure(model: _vordapy.Model, messages: list[str], output: dict[Any, Any]) -> SolveError | None:
    """The :class:`SolveError` of a run whose last solve ended infeasible,
    unbounded, failed, with invalid data or doubtful, unless the model said that it
    reads the outcome itself; else ``None``."""
    status = model.problem_status
    word = outcome(status)
    if word not in FAILED_OUTCOMES or status.outcome_handled:
        return None
    return SolveError(
        model.exec_status, model.exit_code, messages, output, word, status.status_code, parse_iis(status.iis),
        status.explanation,
    )
