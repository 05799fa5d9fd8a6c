"""The outcome of a model's last solve as one word, and what explains it.

The problem status word (``ProblemStatus.status_code``) has the result in
bits 0x0E, bit 0x01 when the solve produced a result (solution values too
for an optimal, doubtful or not finished solve), bit 0x10 when the problem
held a NaN or infinite value and bit 0x20 when a stop request ended the
solve. The result 0x0C (doubtful) is a point the solver returned that
failed the runtime's own check against the problem.
"""

from __future__ import annotations

import math
import re
from dataclasses import dataclass

from _vordapy import Model, ProblemStatus, SecurityStatus

__all__ = ["OUTCOMES", "IisEntry", "iis", "outcome", "parse_iis"]

#: Every word :func:`outcome` gives.
OUTCOMES = ("optimal", "infeasible", "unbounded", "time limit", "stopped", "failed", "invalid data", "doubtful",
            "no problem")

_RESULT_MASK = 0x0E
_RESULTS = {0x02: "optimal", 0x06: "infeasible", 0x08: "unbounded", 0x0A: "failed", 0x0C: "doubtful"}
_NOT_FINISHED = 0x04
_INVALID = 0x10
_STOPPED = 0x20
_SOLUTION = 0x01

# What the outcomes that fail a run with check=True are.
FAILED_OUTCOMES = ("infeasible", "unbounded", "failed", "invalid data", "doubtful")


def _code(status: Model | ProblemStatus | int) -> int:
    if isinstance(status, int):
        return status
    if isinstance(status, Model):
        return status.problem_status.status_code
    return status.status_code


def outcome(status: Model | ProblemStatus | int) -> str:
    """The outcome of the last solve: ``"optimal"``, ``"infeasible"``,
    ``"unbounded"``, ``"time limit"`` (a limit ended the solve first),
    ``"stopped"`` (a stop request did), ``"failed"``, ``"invalid data"`` (a
    NaN, infinite or out-of-range coefficient, bound or side; the solver was
    not called), ``"doubtful"`` (the point the solver returned fails the
    runtime's check against the problem: ``model.problem_status.explanation``
    names the worst violation) or ``"no problem"`` (the model has stated no
    problem, or not solved it).

    ``status`` is a :class:`Model`, its :class:`ProblemStatus`
    (``model.problem_status``) or its ``status_code``."""
    code = _code(status)
    if code < 0 or code & _RESULT_MASK == 0:
        return "no problem"
    if code & _INVALID:
        return "invalid data"
    result = code & _RESULT_MASK
    if result == _NOT_FINISHED:
        return "stopped" if code & _STOPPED else "time limit"
    return _RESULTS.get(result, "failed")


def has_solution(status: ProblemStatus | int) -> bool:
    """Whether the last solve left solution values: it was optimal, or it
    did not finish and had found a feasible point, or it is doubtful (the
    solver's point, which failed the check)."""
    code = _code(status)
    return code >= 0 and bool(code & _SOLUTION) and outcome(code) in ("optimal", "time limit", "stopped", "doubtful")


@dataclass(frozen=True)
class IisEntry:
    """One member of an irreducible infeasible subset.

    ``kind`` is ``"constraint"`` (a side of a row) or ``"bound"`` (a bound
    of a variable); ``name`` the row or variable as the problem names it
    (``supply(seattle)``, ``ship(seattle,chicago)``); ``side`` is
    ``"upper"`` (``<=``), ``"lower"`` (``>=``) or ``"both"`` (an equality or
    both sides of a range); ``lower`` and ``upper`` the values of the sides
    in the subset (``None`` for a side that is not).
    """

    kind: str
    name: str
    side: str
    lower: float | None
    upper: float | None

    def __str__(self) -> str:
        if self.side == "upper":
            return f"{self.kind} {self.name} <= {_number(self.upper)}"
        if self.side == "lower":
            return f"{self.kind} {self.name} >= {_number(self.lower)}"
        if self.lower == self.upper:
            return f"{self.kind} {self.name} = {_number(self.lower)}"
        return f"{self.kind} {_number(self.lower)} <= {self.name} <= {_number(self.upper)}"


def _number(value: float | None) -> str:
    if value is None:
        return ""
    return repr(int(value)) if math.isfinite(value) and value == int(value) else repr(value)


_ONE_SIDE = re.compile(r"^(?P<kind>constraint|bound) (?P<name>.+) (?P<op><=|>=|=) (?P<value>\S+)$")
_RANGE = re.compile(r"^(?P<kind>constraint|bound) (?P<lower>\S+) <= (?P<name>.+) <= (?P<upper>\S+)$")


def parse_iis(text: str) -> list[IisEntry]:
    """The entries of the runtime's IIS text (``ProblemStatus.iis``)."""
    entries = []
    for line in text.splitlines():
        match = _RANGE.match(line)
        if match:
            lower, upper = float(match["lower"]), float(match["upper"])
            entries.append(IisEntry(match["kind"], match["name"], "both", lower, upper))
            continue
        match = _ONE_SIDE.match(line)
        if match is None:
            continue
        value = float(match["value"])
        op = match["op"]
        side = {"<=": "upper", ">=": "lower", "=": "both"}[op]
        entries.append(
            IisEntry(match["kind"], match["name"], side, None if op == "<=" else value, None if op == ">=" else value)
        )
    return entries


def iis(model: Model) -> list[IisEntry]:
    """The irreducible infeasible subset of the model's last solve: the
    constraint sides and variable bounds that cannot all hold, and of which
    any one dropped leaves the rest feasible. Empty when that solve was not
    infeasible or no subset was found (a MIP infeasible only through its
    integrality, a problem of more than 20000 rows and columns)."""
    return parse_iis(model.problem_status.iis)


def _hex(code: int) -> str:
    return str(code) if code < 0 else f"0x{code:02X}"


def problem_status_repr(status: ProblemStatus) -> str:
    try:
        code = status.status_code
    except RuntimeError:
        return "<ProblemStatus of an unloaded model>"
    word = outcome(code)
    if word in ("optimal", "time limit", "stopped", "doubtful"):
        word += ", solution available" if has_solution(code) else ", no solution"
    return f"<ProblemStatus {_hex(code)}: {word}>"


def security_status_repr(status: SecurityStatus) -> str:
    try:
        code = status.status_code
    except RuntimeError:
        return "<SecurityStatus of an unloaded model>"
    parts = ["encrypted"] if status.is_encrypted else []
    if not status.is_signed:
        parts.append("not signed")
    elif status.is_signature_verified:
        parts.append("signed, signature verified")
    elif status.is_signature_checked:
        parts.append("signed, signature not verified")
    else:
        parts.append("signed, signature not checked")
    if not status.is_encrypted:
        parts.append("not encrypted")
    return f"<SecurityStatus {_hex(code)}: {', '.join(parts)}>"
