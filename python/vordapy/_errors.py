"""The package's exceptions and the messages of the runtime they carry."""

from __future__ import annotations

import re
from dataclasses import dataclass
from typing import Any

from _vordapy import ExecStatus

from ._outcome import IisEntry

__all__ = [
    "CompileError", "Diagnostic", "InputFailure", "RunError", "SolveError", "parse_diagnostic", "parse_input_failure",
]

# file:line:column: error: text   (compiler; "run-time error" in a run)
_POSITIONED = re.compile(r"^(?P<file>.+?):(?P<line>\d+):(?P<column>\d+): (?P<kind>error|run-time error): (?P<text>.*)$")
# file: error: text   (no position: unreadable source, a model compiled without positions)
_UNPOSITIONED = re.compile(r"^(?P<file>[^:\s][^:]*): (?P<kind>error|run-time error): (?P<text>.*)$")
_MISSING = re.compile(r"^vordapy: input '(?P<label>.*)' not provided$")
_UNCONVERTIBLE = re.compile(r"^vordapy: failed to initialize '(?P<label>.*?)'(?:: (?P<reason>.*))?$")


@dataclass(frozen=True)
class Diagnostic:
    """One message of the compiler or the runtime that names its place.

    ``file`` is the source file as the compiler was given it; ``line`` and
    ``column`` count from 1 and are ``None`` when the message names no
    position; ``kind`` is ``"error"`` (compiler) or ``"run-time error"``;
    ``text`` is the message after the place.
    """

    file: str
    line: int | None
    column: int | None
    kind: str
    text: str

    def __str__(self) -> str:
        place = self.file if self.line is None else f"{self.file}:{self.line}:{self.column}"
        return f"{place}: {self.kind}: {self.text}"


def parse_diagnostic(line: str) -> Diagnostic | None:
    """The diagnostic a message line holds, or ``None`` for any other line."""
    match = _POSITIONED.match(line)
    if match:
        return Diagnostic(match["file"], int(match["line"]), int(match["column"]), match["kind"], match["text"])
    match = _UNPOSITIONED.match(line)
    if match:
        return Diagnostic(match["file"], None, None, match["kind"], match["text"])
    return None


@dataclass(frozen=True)
class InputFailure:
    """A data-block label that a run could not fill from its input data.

    ``reason`` is ``"not provided"`` for a label missing from the data, else
    the conversion's message (``"Index value not found in array index set"``).
    """

    label: str
    reason: str


def parse_input_failure(line: str) -> InputFailure | None:
    """The input failure a driver message reports, or ``None``."""
    match = _MISSING.match(line)
    if match:
        return InputFailure(match["label"], "not provided")
    match = _UNCONVERTIBLE.match(line)
    if match:
        return InputFailure(match["label"], match["reason"] or "cannot be converted")
    return None


class CompileError(RuntimeError):
    """A source did not compile.

    The text starts with the module's message for the compiler's result
    (for example "Parsing phase has failed (syntax error or file access
    error)"), followed by the compiler's messages, one a line.

    Attributes:
        diagnostics: every message of the compiler that names a place, as
            :class:`Diagnostic` records, in the order written.
        messages: every line the compiler wrote, diagnostics included.
    """

    def __init__(self, message: str, messages: list[str]) -> None:
        super().__init__("\n".join([message, *messages]))
        self.summary = message
        self.messages = list(messages)
        self.diagnostics = [d for d in map(parse_diagnostic, messages) if d is not None]


class RunError(RuntimeError):
    """A model run did not end OK, or some of its input could not be used.

    Attributes:
        exec_status: the run's :class:`ExecStatus` (``OK`` when only inputs failed).
        exit_code: the exit code the model ended with.
        messages: every line written to the error stream during the run.
        errors: the run-time errors among them, as :class:`Diagnostic`
            records (file, line and column of the failing statement).
        input_failures: every data-block label that was missing from the
            input data or could not be converted, as :class:`InputFailure`.
        output: the output dictionary the run had filled when it ended.
    """

    def __init__(self, exec_status: ExecStatus, exit_code: int, messages: list[str], output: dict[Any, Any]) -> None:
        self.exec_status = exec_status
        self.exit_code = exit_code
        self.messages = list(messages)
        self.errors = [d for d in map(parse_diagnostic, messages) if d is not None]
        self.input_failures = [f for f in map(parse_input_failure, messages) if f is not None]
        self.output = output
        super().__init__(self._text())

    def __reduce__(self) -> tuple[Any, ...]:
        # Rebuilt from its parts (the text alone does not make one), with
        # its notes, so that it survives the trip back from another process.
        return (type(self), (self.exec_status, self.exit_code, self.messages, self.output), self.__dict__)

    def _text(self) -> str:
        head = f"model run ended with {self.exec_status.name} (exit code {self.exit_code})"
        if self.exec_status == ExecStatus.OK and self.input_failures:
            head = f"model run could not use all of its input (ended with OK, exit code {self.exit_code})"
        details = [str(e) for e in self.errors]
        details += [f"input '{f.label}': {f.reason}" for f in self.input_failures]
        return "\n".join([head, *details])


# Entries of the IIS that the text of a SolveError shows.
_SHOWN = 30

# The first line of a SolveError, and what each outcome means below it.
_HEADS = {
    "infeasible": "the model's last solve found the problem infeasible",
    "unbounded": "the model's last solve found the problem unbounded",
    "failed": "the model's last solve failed",
    "invalid data": "the model's last solve was refused: the problem holds invalid data",
    "doubtful": "the model's last solve returned a doubtful solution",
}
_MEANINGS = {
    "infeasible": "no point meets every constraint and bound",
    "unbounded": "the objective improves without limit: a variable lacks a bound or a constraint",
    "failed": "the solver could not settle the problem (the solver log says more: problem.log := true)",
    "invalid data": "a coefficient, bound or side is NaN, infinite or beyond the solver's range; the solver "
                    "was not called",
    "doubtful": "the solver's solution fails the runtime's check against the problem; its values are no answer",
}


class SolveError(RunError):
    """The model's last solve ended infeasible, unbounded, failed, with
    invalid data or doubtful, although the run itself ended OK.

    The first line of the text says what happened; the lines below explain
    it: for an infeasible problem its irreducible infeasible subset (the
    constraint sides and variable bounds that cannot all hold), for invalid
    data the first entry with a NaN or infinite value or one beyond the
    solver's range, for a doubtful solution its worst violation (the row or
    variable, and by how much). It has the attributes of :class:`RunError`,
    and these.

    Attributes:
        outcome: the outcome word (``"infeasible"``, ``"unbounded"``,
            ``"failed"``, ``"invalid data"``, ``"doubtful"``; see
            :func:`outcome`).
        status_code: the problem status word.
        iis: the irreducible infeasible subset, as :class:`IisEntry` records
            (empty unless infeasible and one was found).
        explanation: what made the problem not valid
            (``'dist["seattle","chicago"] is nan in supply(seattle)'``),
            where the subset of an infeasible problem came from, or the
            worst violation of a doubtful solution.
    """

    def __init__(
        self,
        exec_status: ExecStatus,
        exit_code: int,
        messages: list[str],
        output: dict[Any, Any],
        outcome: str = "failed",
        status_code: int = 0,
        iis: list[IisEntry] | None = None,
        explanation: str = "",
    ) -> None:
        self.outcome = outcome
        self.status_code = status_code
        self.iis = list(iis or [])
        self.explanation = explanation
        super().__init__(exec_status, exit_code, messages, output)

    def __reduce__(self) -> tuple[Any, ...]:
        args = (self.exec_status, self.exit_code, self.messages, self.output, self.outcome, self.status_code,
                self.iis, self.explanation)
        return (type(self), args, self.__dict__)

    def _text(self) -> str:
        head = _HEADS.get(self.outcome, "the model's last solve failed")
        lines = [f"{head} (problem status 0x{self.status_code:02X})", _MEANINGS.get(self.outcome, "")]
        if self.outcome == "infeasible":
            if self.iis:
                lines.append("these constraints and bounds cannot all hold (an irreducible infeasible subset):"
                             if self.explanation.startswith("irreducible") else
                             "these constraints and bounds cannot all hold (an infeasible subset):")
                lines += [f"  {entry}" for entry in self.iis[:_SHOWN]]
                if len(self.iis) > _SHOWN:
                    lines.append(f"  ... and {len(self.iis) - _SHOWN} more (SolveError.iis has them all)")
            else:
                lines.append("no irreducible infeasible subset was found")
        if self.explanation:
            lines.append(self.explanation)
        lines += [f"input '{f.label}': {f.reason}" for f in self.input_failures]
        return "\n".join(line for line in lines if line)
