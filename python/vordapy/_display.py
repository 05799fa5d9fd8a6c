"""What the package's objects look like in a console and in a notebook.

``repr()`` of a :class:`Model`, of its status objects, of a
:class:`RunError` and of :class:`ScenarioResults` says what they hold in a
line (a small table for scenario results); ``_repr_html_`` gives Jupyter
the same as HTML. Names and values come from user models, so every one is
escaped. Neither ever raises: a model released, or running in another
thread, shows as such.
"""

from __future__ import annotations

import html
import math
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

from _vordapy import Model, ProblemStatus, SecurityStatus

from ._errors import RunError, SolveError
from ._outcome import has_solution, outcome, problem_status_repr, security_status_repr
from ._scenarios import ScenarioResults

__all__ = ["model_repr", "model_html", "failure_repr", "failure_html", "results_repr", "results_html", "install"]


def _version_text(version: int) -> str:
    """A version as the header wrote it: ``"a.b.c"`` is ``a*1000000 +
    b*1000 + c``; a plain integer below 1000 stays one."""
    if version < 1000:
        return str(version)
    return f"{version // 1_000_000}.{version // 1000 % 1000}.{version % 1000}"


def _hex(code: int) -> str:
    return str(code) if code < 0 else f"0x{code:02X}"


def _number(value: float) -> str:
    return f"{value:.10g}" if math.isfinite(value) else str(value)


@dataclass(frozen=True)
class _ModelFacts:
    """What a model's repr shows; ``None`` for what cannot be read now."""

    name: str | None
    version: str
    running: bool
    last_run: str | None = None
    problem: str | None = None
    outcome: str | None = None
    objective: str | None = None

    def rows(self) -> list[tuple[str, str]]:
        rows = [("name", self.name if self.name is not None else "(none)"), ("version", self.version),
                ("state", "running" if self.running else "loaded")]
        for label, text in (("last run", self.last_run), ("problem", self.problem), ("outcome", self.outcome),
                            ("objective", self.objective)):
            if text is not None:
                rows.append((label, text))
        return rows


def _model_facts(model: Model) -> _ModelFacts:
    """The facts of a loaded model. While a run in another thread holds the
    model's data, only its name and version."""
    name, version = model.name, _version_text(model.version)
    if model.is_running:
        return _ModelFacts(name, version, running=True)
    code = model.problem_status.status_code
    return _ModelFacts(
        name, version, running=False,
        last_run=f"{model.exec_status.name}, exit code {model.exit_code}",
        problem=_problem_size(model),
        outcome=f"{outcome(code)} ({_hex(code)})",
        objective=_number(model.objective_value) if has_solution(code) else None,
    )


def _problem_size(model: Model) -> str | None:
    try:
        rows, columns = (model.find_identifier(f"problem.{part}") for part in ("rows", "columns"))
    except RuntimeError:  # a public entity named problem hides the problem
        return None
    if not isinstance(rows, int) or not isinstance(columns, int) or rows == columns == 0:
        return None
    return f"{rows} row{'s' * (rows != 1)} × {columns} column{'s' * (columns != 1)}"


def _safe_facts(model: Model) -> _ModelFacts | None:
    """The facts of a model, ``None`` when it is not loaded."""
    try:
        return _model_facts(model) if model.is_loaded else None
    except Exception:  # released, or started, meanwhile
        return None if not model.is_loaded else _ModelFacts(None, "?", running=False)


def model_repr(model: Model) -> str:
    facts = _safe_facts(model)
    if facts is None:
        return "<Model (unloaded)>"
    parts = [repr(facts.name) if facts.name is not None else "(no name)", f"version {facts.version}"]
    parts.append("running" if facts.running else "loaded")
    if facts.last_run is not None:
        parts.append(f"last run {facts.last_run}")
    parts += [text for text in (facts.problem, facts.outcome) if text is not None]
    if facts.objective is not None:
        parts.append(f"objective {facts.objective}")
    return f"<Model {parts[0]} {', '.join(parts[1:])}>"


def _table(rows: Iterable[tuple[str, str]], caption: str = "") -> str:
    """A table of (label, text) rows; ``caption`` is markup, the rows are escaped."""
    body = "".join(f"<tr><th style=\"text-align:left\">{html.escape(label)}</th>"
                   f"<td style=\"text-align:left\">{html.escape(text)}</td></tr>" for label, text in rows)
    head = f"<caption style=\"text-align:left\">{caption}</caption>" if caption else ""
    return f"<table class=\"vordapy\">{head}{body}</table>"


def model_html(model: Model) -> str:
    facts = _safe_facts(model)
    if facts is None:
        return "<p><b>Model</b> (unloaded)</p>"
    return _table(facts.rows(), "<b>Model</b>")


def _problem_facts(status: ProblemStatus) -> list[tuple[str, str]] | None:
    try:
        code = status.status_code
        valid = status.is_problem_valid
    except RuntimeError:
        return None
    return [("status", _hex(code)), ("outcome", outcome(code)),
            ("solution", "available" if has_solution(code) else "none"),
            ("problem valid", "yes" if valid else "no")]


def problem_status_html(status: ProblemStatus) -> str:
    facts = _problem_facts(status)
    if facts is None:
        return "<p><b>ProblemStatus</b> of an unloaded model</p>"
    return _table(facts, "<b>ProblemStatus</b>")


def security_status_html(status: SecurityStatus) -> str:
    try:
        facts = [("status", _hex(status.status_code)),
                 ("signed", "yes" if status.is_signed else "no"),
                 ("signature", "verified" if status.is_signature_verified else
                  "not verified" if status.is_signature_checked else "not checked" if status.is_signed else "none"),
                 ("encrypted", "yes" if status.is_encrypted else "no")]
    except RuntimeError:
        return "<p><b>SecurityStatus</b> of an unloaded model</p>"
    return _table(facts, "<b>SecurityStatus</b>")


# Lines of a failure's text that its one-line repr shows.
_REPR_LINES = 4


def failure_repr(error: RunError) -> str:
    """``<RunError: HEAD; DETAIL; ...>``: the first lines of the text."""
    lines = [line.strip() for line in str(error).splitlines() if line.strip()]
    shown = lines[:_REPR_LINES]
    if len(lines) > _REPR_LINES:
        shown.append(f"... {len(lines) - _REPR_LINES} more lines")
    # A line that ends in a colon introduces the next one.
    text = "".join(line + (" " if line.endswith(":") else "; ") for line in shown).removesuffix("; ")
    return f"<{type(error).__name__}: {text.rstrip()}>"


def failure_html(error: RunError) -> str:
    lines = str(error).splitlines()
    head, rest = (lines[0], lines[1:]) if lines else ("", [])
    facts = [("exec status", error.exec_status.name), ("exit code", str(error.exit_code))]
    iis = []
    if isinstance(error, SolveError):
        facts.append(("outcome", f"{error.outcome} ({_hex(error.status_code)})"))
        iis = error.iis
    parts = [f"<p><b>{html.escape(type(error).__name__)}</b>: {html.escape(head)}</p>"]
    if iis:
        # The subset's own lines (indented) are in its table.
        rest = [line for line in rest if not line.startswith("  ")]
    if rest:
        parts.append("<pre>" + html.escape("\n".join(rest)) + "</pre>")
    if iis:
        rows = "".join(
            "<tr>" + "".join(f"<td>{html.escape(text)}</td>" for text in
                             (entry.kind, entry.name, entry.side, _bound(entry.lower), _bound(entry.upper))) + "</tr>"
            for entry in iis)
        parts.append("<table class=\"vordapy\"><caption style=\"text-align:left\">infeasible subset</caption>"
                     "<tr><th>kind</th><th>name</th><th>side</th><th>lower</th><th>upper</th></tr>"
                     f"{rows}</table>")
    parts.append(_table(facts))
    return "".join(parts)


def _bound(value: float | None) -> str:
    return "" if value is None else _number(value)


# What the table of scenario results shows at most.
_MAX_ROWS = 20
_MAX_OUTPUTS = 8
_MAX_CELL = 60


def _cell(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, float):
        return _number(value)
    if isinstance(value, (dict, set, frozenset, list, tuple)):
        return f"({type(value).__name__} of {len(value)})"
    return _short(str(value))


def _short(text: str) -> str:
    return text if len(text) <= _MAX_CELL else text[:_MAX_CELL - 3] + "..."


def _error_cell(result: Any) -> str:
    if result.error is None:
        return ""
    text = str(result.error).splitlines()
    return _short(f"{type(result.error).__name__}: {text[0] if text else ''}")


def _results_rows(results: ScenarioResults) -> tuple[list[str], list[list[str]], int]:
    """The table's columns, its rows (the first and last scenarios when
    there are many) and how many rows were left out."""
    kept = results.outputs if results.outputs is not None else results._labels()
    labels = [label for label in kept if not results._holds_array(label)][:_MAX_OUTPUTS]
    columns = ["key", "status", "exit code", *map(str, labels), "error"]
    shown = list(results)
    left_out = 0
    if len(shown) > _MAX_ROWS:
        left_out = len(shown) - _MAX_ROWS
        shown = shown[:_MAX_ROWS // 2] + shown[-(_MAX_ROWS // 2):]
    rows = []
    for result in shown:
        status = "not run" if result.exec_status is None else result.exec_status.name
        exit_code = "" if result.exit_code is None else str(result.exit_code)
        # A key of several levels (a scenario frame's MultiIndex) is a tuple.
        rows.append([_short(str(result.key)), status, exit_code, *(_cell(result.output.get(label)) for label in labels),
                     _error_cell(result)])
    return columns, rows, left_out


def _summary(results: ScenarioResults) -> str:
    failed = len(results.failed)
    count = len(results)
    return f"ScenarioResults: {count} scenario{'s' * (count != 1)}, {failed} failed"


def results_repr(results: ScenarioResults) -> str:
    columns, rows, left_out = _results_rows(results)
    if not rows:
        return f"<{_summary(results)}>"
    widths = [max(len(row[i]) for row in [columns, *rows]) for i in range(len(columns))]
    lines = ["  ".join(text.ljust(width) for text, width in zip(row, widths)).rstrip() for row in [columns, *rows]]
    if left_out:
        lines.insert(1 + _MAX_ROWS // 2, f"... {left_out} more")
    return "\n".join([_summary(results), *lines])


def results_html(results: ScenarioResults) -> str:
    columns, rows, left_out = _results_rows(results)
    head = "".join(f"<th>{html.escape(column)}</th>" for column in columns)
    body = ["<tr>" + "".join(f"<td>{html.escape(text)}</td>" for text in row) + "</tr>" for row in rows]
    if left_out:
        body.insert(_MAX_ROWS // 2, f"<tr><td colspan=\"{len(columns)}\">... {left_out} more</td></tr>")
    return (f"<table class=\"vordapy\"><caption style=\"text-align:left\">{html.escape(_summary(results))}"
            f"</caption><tr>{head}</tr>{''.join(body)}</table>")


def install() -> None:
    """Gives the extension's classes and the package's their reprs."""
    for cls, text, markup in ((Model, model_repr, model_html),
                              (ProblemStatus, problem_status_repr, problem_status_html),
                              (SecurityStatus, security_status_repr, security_status_html),
                              (RunError, failure_repr, failure_html),
                              (ScenarioResults, results_repr, results_html)):
        setattr(cls, "__repr__", text)
        setattr(cls, "_repr_html_", markup)
