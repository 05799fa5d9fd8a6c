"""The facts of a model's last solve in one value: :func:`solve_info`."""

from __future__ import annotations

from dataclasses import dataclass

import _vordapy

__all__ = ["SolveInfo", "solve_info"]


@dataclass(frozen=True)
class SolveInfo:
    """How the last solve of a model ended, as the model reads it in
    ``problem.outcome``, ``problem.objval``, ``problem.bound``, ...

    Attributes:
        outcome: one of "optimal", "infeasible", "unbounded", "time limit",
            "stopped", "failed", "invalid data", "doubtful" (the solver's
            point failed the runtime's check), "no problem" (no solve has
            run, also when the problem was only built).
        objective: the objective value of the best solution found (0.0
            without one).
        bound: the best bound on the objective the solver proved (NaN when
            it proved none).
        gap: the relative gap ``|objective - bound| / |objective|`` (0.0 for
            an LP solved to optimality, at most the MIP gap setting for an
            optimal MIP, NaN without a solution).
        nodes: branch-and-bound nodes (0 for an LP).
        iterations: simplex iterations.
        solve_time: the solver's wall time, in seconds.
    """

    outcome: str
    objective: float
    bound: float
    gap: float
    nodes: int
    iterations: int
    solve_time: float


_FIELDS = (("outcome", "outcome"), ("objective", "objval"), ("bound", "bound"), ("gap", "gap"),
           ("nodes", "nodes"), ("iterations", "iterations"), ("solve_time", "solve_time"))


def solve_info(model: _vordapy.Model) -> SolveInfo:
    """The facts of the last solve of ``model`` (of its last run).

    Raises:
        RuntimeError: the model is not loaded, is running in another thread,
            or has a public entity named ``problem`` that hides the problem.
    """
    return SolveInfo(**{field: model.find_identifier("problem." + name) for field, name in _FIELDS})
