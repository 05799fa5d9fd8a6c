"""Starting values of decision variables (`x.start`) reach the solver as a
MIP start; a re-solve starts from the last solution (a MIP) or basis (an
LP) unless `warm_start` is off. Measured deterministically: the incumbent
the solver reports at a node limit, and the simplex iterations."""

import math

import pytest

import vordapy as vp

from test_solution_attributes import HARD_MIP, TRANSPORT

# HARD_MIP with its starts read from data, under the attribute's own name.
WITH_STARTS = HARD_MIP.replace("minimise", 'init from "vordapy:" x.start end\nminimise')
WITH_OVER = HARD_MIP.replace("minimise", 'init from "vordapy:" x.start, over.start end\nminimise')
# A point of HARD_MIP found by a longer search; over and under follow from
# x (the rows' deviations), so the solver completes a start of x alone.
GOOD_X = {j: 1.0 if j in {1, 2, 3, 4, 5, 12, 14, 15, 18, 19, 20, 25, 30, 31, 32, 33, 34, 35, 36, 37} else 0.0
          for j in range(1, 41)}


def deviation(model, x):
    """The objective of HARD_MIP at x: the rows' distances from their targets."""
    a, b = model.find_identifier("a"), model.find_identifier("b")
    return sum(abs(sum(a[i, j] * x[j] for j in x) - b[i]) for i in b)


def solve(source, data, node_limit):
    with vp.from_source(source) as model:
        vp.run(model, data, {"solver.node_limit": node_limit})
        info = vp.solve_info(model)
        status = model.find_identifier("problem.status")
        return info, status, deviation(model, GOOD_X)


def test_a_start_gives_the_first_incumbent_at_once():
    # Without a start the solver has no point before its first node and a
    # worse one after it; with one, the start is the incumbent from the
    # outset.
    info, status, _ = solve(HARD_MIP, {}, 0)
    assert not status & 1 and info.outcome != "optimal"
    cold, _, target = solve(HARD_MIP, {}, 1)
    assert cold.objective > target

    for limit in (0, 1):
        info, status, target = solve(WITH_STARTS, {"x.start": GOOD_X}, limit)
        assert status & 1 and info.objective == pytest.approx(target, abs=1e-6)
        assert info.nodes == limit


@pytest.mark.parametrize("source, starts", [
    (WITH_STARTS, {"x.start": {j: 5.0 for j in GOOD_X}}),                            # outside the binaries' bounds
    (WITH_OVER, {"x.start": GOOD_X, "over.start": {i: -1.0 for i in range(1, 6)}}),  # below the bounds of over
])
def test_an_infeasible_start_is_ignored(source, starts):
    cold, cold_status, _ = solve(HARD_MIP, {}, 1)
    info, status, _ = solve(source, starts, 1)
    assert status == cold_status
    assert info.objective == pytest.approx(cold.objective) and info.iterations == cold.iterations
    info, status, _ = solve(source, starts, 0)
    assert not status & 1


SMALL_MIP = """
public x: decision integer bounds(0, 10);
public y: decision bounds(0, 3.5);
public c: constraint = x + y <= 4;
{starts}
maximise 1.5 * x + 2 * y;
writeln(problem.outcome, " ", problem.objval, " ", x.sol, " ", y.sol);
"""


@pytest.mark.parametrize("starts", [
    "",
    "x.start := 1; y.start := 3;",         # the optimum
    "x.start := 0; y.start := 0;",         # feasible, poor
    "x.start := 4;",                       # partial: the solver completes it
    "x.start := 10; y.start := 3.5;",      # infeasible
    "x.start := 0.5; y.start := 1;",       # not integral
    "x.start := infinity;",                # no start
])
def test_the_optimum_is_the_same_whatever_the_start(starts, capsys):
    with vp.from_source(SMALL_MIP.format(starts=starts)) as model:
        vp.run(model, {})
    assert capsys.readouterr().out == "optimal 7.5 1 3\n"


def test_start_reads_back_and_stays_until_assigned_again(capsys):
    source = """
public x: decision integer bounds(0, 10);
public xs: array(1..3) of decision;
writeln(x.start);
x.start := 4;
xs[2].start := 1.5;
public c: constraint = x + xs[1] <= 7;
maximise x;
writeln(x.start, " ", x.sol, " ", xs[1].start, " ", xs[2].start);
x.start := infinity;
writeln(x.start);
init to "vordapy:" xs.start end
"""
    with vp.from_source(source) as model:
        output = vp.run(model, {})
        assert math.isnan(model.find_identifier("x.start"))
    assert capsys.readouterr().out == "nan\n4 7 nan 1.5\nnan\n"
    assert output["xs.start"][2] == 1.5 and math.isnan(output["xs.start"][1])


def test_starts_from_data_keep_the_entries_the_data_lacks():
    source = """
public I: set of string = {"a", "b", "c"};
public x: array(I) of decision integer bounds(0, 5);
public s: sparse array(I) of decision bounds(0, 5);
public y: decision integer bounds(0, 9);
x["a"].start := 2;
init from "vordapy:" x.start, y.start as "y0", s.start end
init to "vordapy:" x.start, s.start end
"""
    with vp.from_source(source) as model:
        output = vp.run(model, {"x.start": {"b": 3}, "y0": 4.0, "s.start": {"c": 1.5}})
        assert model.find_identifier("y.start") == 4.0
        assert vp.series(model, "x.start").to_dict() == pytest.approx({"a": 2.0, "b": 3.0, "c": math.nan},
                                                                     nan_ok=True)
    assert output["x.start"] == pytest.approx({"a": 2.0, "b": 3.0, "c": math.nan}, nan_ok=True)
    assert output["s.start"] == {"c": 1.5}  # the sparse entry got its variable


RESOLVE = HARD_MIP + """
public first: real;
first := problem.objval;
problem.time_limit := -1;
problem.node_limit := 0;
minimise sum(i in 1..M) (over[i] + under[i]);
writeln(problem.status mod 2, " ", problem.objval = first);
"""


@pytest.mark.parametrize("warm, line", [(True, "1 true"), (False, "0 false")])
def test_a_mip_resolve_starts_from_the_last_solution(warm, line, capsys):
    with vp.from_source(RESOLVE) as model:
        vp.run(model, {}, {"solver.time_limit": 0.3, "solver.warm_start": warm})
    assert capsys.readouterr().out == line + "\n"


def test_warm_start_off_in_the_model(capsys):
    with vp.from_source(RESOLVE.replace("problem.node_limit := 0;", "problem.node_limit := 0; problem.warm_start := false;")) as model:
        vp.run(model, {}, {"solver.time_limit": 0.3})
    assert capsys.readouterr().out == "0 false\n"


LP_RESOLVE = TRANSPORT + """
writeln(problem.iterations);
demand["chicago"] := 310;
for m in MARKETS do meet[m] := sum(p in PLANTS) ship[p, m] >= demand[m]; end
minimise sum(p in PLANTS, m in MARKETS) 90 * dist[p, m] / 1000 * ship[p, m];
writeln(problem.iterations, " ", problem.objval);
public extra: decision bounds(0, 100);
public more: constraint = ship["seattle", "topeka"] + extra >= 20;
ship["seattle", "chicago"].lb := -infinity;
ship["seattle", "chicago"].ub := 200;
minimise sum(p in PLANTS, m in MARKETS) 90 * dist[p, m] / 1000 * ship[p, m] + extra;
writeln(problem.iterations, " ", problem.objval, " ", problem.outcome);
"""


def test_an_lp_resolve_starts_from_the_last_basis(capsys):
    runs = {}
    for warm in (True, False):
        with vp.from_source(LP_RESOLVE) as model:
            vp.run(model, {}, {"solver.warm_start": warm})
        runs[warm] = [line.split() for line in capsys.readouterr().out.splitlines()]
    warm, cold = runs[True], runs[False]
    assert warm[0] == cold[0]
    # After a change of demand the last basis is still optimal.
    assert int(warm[1][0]) < int(cold[1][0]) and warm[1][0] == "0"
    # A new column and row, and a bound made infinite: the same optimum.
    assert warm[1][1:] == cold[1][1:] and warm[2][1:] == cold[2][1:] == ["156.915", "optimal"]


def test_a_mip_with_a_start_is_solved_without_presolve_even_when_asked(capsys):
    # This solver version's MIP presolve settles on 7 at (0, 3.5) and calls
    # it optimal, a start at the optimum (7.5 at (1, 3)) not changing that:
    # problems with integer variables are solved without presolve whatever
    # is asked (test_solver_safety.py pins the solver's own answers).
    with vp.from_source(SMALL_MIP.format(starts="x.start := 1; y.start := 3;")) as model:
        vp.run(model, {}, {"solver.presolve": True})
        vp.run(model, {}, {"solver.presolve": False})
    assert capsys.readouterr().out == "optimal 7.5 1 3\noptimal 7.5 1 3\n"


FLOW = """
public NODES: set of string = {"s", "a", "b", "t"};
public ARCS: set of (string, string) = {("s", "a"), ("s", "b"), ("a", "b"), ("a", "t"), ("b", "t")};
public cost: array(ARCS) of real;
public supply: array(NODES) of real;
cost["s", "a"] := 1;  cost["s", "b"] := 2;  cost["a", "b"] := 1;  cost["a", "t"] := 3;  cost["b", "t"] := 1;
supply["s"] := 5;  supply["t"] := -5;
public flow: array(ARCS) of decision integer bounds(0, 3);
public balance: array(NODES) of constraint;
for n in NODES do
  balance[n] := sum(j in ARCS(n, *)) flow[n, j] - sum(i in ARCS(*, n)) flow[i, n] = supply[n];
end
init from "vordapy:" flow.start end
problem.node_limit := 0;
minimise sum((i, j) in ARCS) cost[i, j] * flow[i, j];
init to "vordapy:" flow.start, flow.sol, flow.ub end
"""
ARCS = {("s", "a"), ("s", "b"), ("a", "b"), ("a", "t"), ("b", "t")}


def test_starts_over_a_compound_set_from_data_and_back():
    # 3 along s-a-t and 2 along s-b-t cost 3 + 9 + 4 + 2 = 18; the start
    # leaves a-b open, which the solver completes (0).
    start = {("s", "a"): 3, ("s", "b"): 2, ("a", "t"): 3, ("b", "t"): 2}
    with vp.from_source(FLOW) as model:
        output = vp.run(model, {"flow.start": start})
        assert vp.solve_info(model).objective == pytest.approx(18)
        assert model.find_identifier("flow.start").keys() == ARCS
    # Attributes of an array over a compound set have its members, no more.
    for label in ("flow.start", "flow.sol", "flow.ub"):
        assert output[label].keys() == ARCS, label
    assert math.isnan(output["flow.start"]["a", "b"])
    assert {k: v for k, v in output["flow.start"].items() if k in start} == start
    assert output["flow.sol"] == pytest.approx({**start, ("a", "b"): 0.0})
