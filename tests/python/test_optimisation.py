"""Optimisation models: decision variables, constraints and solves, and
what Python sees of them (problem status, objective value, solution values,
duals, exported files, stop requests, solver settings and log)."""

import itertools
import threading
import time

import pytest

import _vordapy as vp

from shared_models import HARD_MIP

TRANSPORT = """
public PLANTS: set of string;
public MARKETS: set of string;
init from "vordapy:" PLANTS, MARKETS end
public capacity: array(PLANTS) of real;
public demand: array(MARKETS) of real;
public dist: array(PLANTS, MARKETS) of real;
param FREIGHT = 90.0;
init from "vordapy:" capacity, demand, dist end

public ship: array(PLANTS, MARKETS) of decision;
public supply: array(PLANTS) of constraint;
public meet: array(MARKETS) of constraint;
for p in PLANTS do supply[p] := sum(m in MARKETS) ship[p, m] <= capacity[p]; end
for m in MARKETS do meet[m] := sum(p in PLANTS) ship[p, m] >= demand[m]; end
public total: decision;
public cost: constraint = total = sum(p in PLANTS, m in MARKETS) FREIGHT * dist[p, m] / 1000 * ship[p, m];
minimise total;
init to "vordapy:" ship, meet end
"""

TRANSPORT_DATA = {
    "PLANTS": ["seattle", "san-diego"],
    "MARKETS": ["new-york", "chicago", "topeka"],
    "capacity": {"seattle": 350, "san-diego": 600},
    "demand": {"new-york": 325, "chicago": 300, "topeka": 275},
    "dist": {("seattle", "new-york"): 2.5, ("seattle", "chicago"): 1.7, ("seattle", "topeka"): 1.8,
             ("san-diego", "new-york"): 2.5, ("san-diego", "chicago"): 1.8, ("san-diego", "topeka"): 1.4},
}


@pytest.fixture
def transport(load_source):
    model = load_source(TRANSPORT)
    output = model.run(TRANSPORT_DATA)
    assert model.exec_status == vp.ExecStatus.OK
    return model, output


def test_transportation_problem_reaches_its_known_optimum(transport):
    model, output = transport
    assert model.objective_value == pytest.approx(153.675, abs=1e-6)
    assert model.problem_status.is_solution_optimal
    ship = output["ship"]
    assert ship == pytest.approx({("seattle", "new-york"): 0, ("seattle", "chicago"): 300,
                                  ("seattle", "topeka"): 0, ("san-diego", "new-york"): 325,
                                  ("san-diego", "chicago"): 0, ("san-diego", "topeka"): 275}, abs=1e-6)
    # init to of constraints gives their activities
    assert output["meet"] == pytest.approx({"new-york": 325, "chicago": 300, "topeka": 275}, abs=1e-6)


def test_duals_of_the_transportation_problem(load_source):
    model = load_source(TRANSPORT + """
        public duals: array(MARKETS) of real;
        public slack: array(PLANTS) of real;
        for m in MARKETS do duals[m] := meet[m].dual; end
        for p in PLANTS do slack[p] := supply[p].slack; end
    """)
    model.run(TRANSPORT_DATA)
    # the shadow price of one more case demanded, in thousands of dollars
    assert model.find_identifier("duals") == pytest.approx({"new-york": 0.225, "chicago": 0.153, "topeka": 0.126},
                                                           abs=1e-6)
    assert model.find_identifier("slack") == pytest.approx({"seattle": 50, "san-diego": 0}, abs=1e-6)


def test_find_identifier_gives_solution_values_and_activities(transport):
    pd = pytest.importorskip("pandas")
    model, _ = transport
    assert model.find_identifier("total") == pytest.approx(153.675, abs=1e-6)
    assert model.find_identifier("cost") == pytest.approx(0, abs=1e-6)  # total - costs = 0
    as_dict = model.find_identifier("supply")
    assert as_dict == pytest.approx({"seattle": 300, "san-diego": 600}, abs=1e-6)
    series = model.find_identifier("ship", use_pandas=True)
    assert isinstance(series, pd.Series)
    assert isinstance(series.index, pd.MultiIndex)
    assert series[("san-diego", "topeka")] == pytest.approx(275)
    assert all(isinstance(v, float) for v in model.find_identifier("ship").values())


@pytest.mark.parametrize("name", ["ship", "supply", "meet", "pick", "grid"])
def test_series_of_variables_and_constraints_are_those_their_values_give(transport, load_source, name):
    # Decision and constraint values are read as reals: their Series must be
    # the one the values one at a time (as in the dict) give.
    pd = pytest.importorskip("pandas")
    model, _ = transport
    if name in ("pick", "grid"):
        model = load_source("""
            public pick: array(1..4) of decision binary;
            public S: set of string = {"b", "a"};
            public grid: array(1..2, S) of decision;
            public few: constraint = sum(i in 1..4) pick[i] <= 2;
            public g: constraint = sum(i in 1..2, j in S) i * grid[i, j] <= 3;
            maximise sum(i in 1..4) i * pick[i] + grid[1, "a"];
        """)
        model.run()
    values = model.find_identifier(name)
    keys = list(values)
    index = pd.MultiIndex.from_tuples(keys) if isinstance(keys[0], tuple) else pd.Index(keys)
    expected = pd.Series(list(values.values()), index=index)
    got = model.find_identifier(name, use_pandas=True)
    pd.testing.assert_series_equal(got, expected, check_exact=True)
    assert got.dtype == "float64"


def test_re_solve_after_changing_data(load_source):
    model = load_source(TRANSPORT)
    model.run(TRANSPORT_DATA)
    first = model.objective_value
    cheaper = dict(TRANSPORT_DATA, dist={k: v / 2 for k, v in TRANSPORT_DATA["dist"].items()})
    model.run(cheaper, {"FREIGHT": 45})
    assert first == pytest.approx(153.675, abs=1e-6)
    assert model.objective_value == pytest.approx(153.675 / 4, abs=1e-6)


def test_several_solves_in_one_run_change_data_between_them(run_writes):
    status, out = run_writes("""
        public x: decision; public y: decision;
        public cap: constraint = x + y <= 4;
        public lim: constraint = x <= 3;
        maximise 3 * x + 2 * y;
        writeln(problem.objval, " ", x.sol, " ", y.sol, " ", cap.dual);
        lim := x <= 1;
        maximise 3 * x + 2 * y;
        writeln(problem.objval, " ", x.sol, " ", y.sol, " ", lim.dual);
    """)
    assert status == vp.ExecStatus.OK
    assert out == "11 3 1 2\n9 1 3 1\n"


@pytest.fixture
def run_writes(load_source, capsys):
    def run(source, params=None):
        model = load_source(source)
        capsys.readouterr()
        model.run(None, params)
        return model.exec_status, capsys.readouterr().out

    return run


def test_diet_lp(load_source):
    # Two foods, two nutrients: both requirements bind at the optimum.
    model = load_source("""
        public FOODS: set of string = {"oats", "beans"};
        public NUTRIENTS: set of string = {"protein", "energy"};
        public price: array(FOODS) of real;
        public content: array(NUTRIENTS, FOODS) of real;
        public need: array(NUTRIENTS) of real;
        init from "vordapy:" price, content, need end
        public buy: array(FOODS) of decision bounds(0, 10);
        public enough: array(NUTRIENTS) of constraint;
        for n in NUTRIENTS do enough[n] := sum(f in FOODS) content[n, f] * buy[f] >= need[n]; end
        minimise sum(f in FOODS) price[f] * buy[f];
        public shadow: array(NUTRIENTS) of real;
        for n in NUTRIENTS do shadow[n] := enough[n].dual; end
    """)
    model.run({"price": {"oats": 2, "beans": 3},
               "content": {("protein", "oats"): 1, ("protein", "beans"): 2,
                           ("energy", "oats"): 3, ("energy", "beans"): 1},
               "need": {"protein": 8, "energy": 9}})
    assert model.objective_value == pytest.approx(13, abs=1e-6)
    assert model.find_identifier("buy") == pytest.approx({"oats": 2, "beans": 3}, abs=1e-6)
    assert model.find_identifier("shadow") == pytest.approx({"protein": 1.4, "energy": 0.2}, abs=1e-6)


KNAPSACK_VALUES = [10, 13, 18, 31, 7, 15, 22, 9]
KNAPSACK_WEIGHTS = [11, 15, 20, 35, 10, 33, 25, 8]


def test_knapsack_mip_matches_enumeration(load_source):
    capacity = 70
    best = max(sum(v for v, t in zip(KNAPSACK_VALUES, take) if t)
               for take in itertools.product([0, 1], repeat=len(KNAPSACK_VALUES))
               if sum(w for w, t in zip(KNAPSACK_WEIGHTS, take) if t) <= capacity)
    model = load_source("""
        public value: list of integer; public weight: list of integer; param CAP = 0;
        init from "vordapy:" value, weight end
        public value_of: array(1..size(value)) of real;
        public weight_of: array(1..size(value)) of real;
        private k: integer;
        for v in value do k := k + 1; value_of[k] := v; end
        k := 0;
        for w in weight do k := k + 1; weight_of[k] := w; end
        public take: array(1..size(value)) of decision binary;
        public room: constraint = sum(i in 1..size(value)) weight_of[i] * take[i] <= CAP;
        maximise sum(i in 1..size(value)) value_of[i] * take[i];
    """)
    model.run({"value": KNAPSACK_VALUES, "weight": KNAPSACK_WEIGHTS}, {"CAP": capacity})
    assert model.objective_value == pytest.approx(best, abs=1e-6)
    take = model.find_identifier("take")
    assert sum(w for i, w in enumerate(KNAPSACK_WEIGHTS, 1) if take[i] > 0.5) <= capacity
    assert sum(v for i, v in enumerate(KNAPSACK_VALUES, 1) if take[i] > 0.5) == best


def test_assignment_problem_matches_enumeration(load_source):
    cost = [[9, 2, 7, 8], [6, 4, 3, 7], [5, 8, 1, 8], [7, 6, 9, 4]]
    best = min(sum(cost[w][j] for w, j in enumerate(perm)) for perm in itertools.permutations(range(4)))
    model = load_source("""
        public cost: array(1..4, 1..4) of real;
        init from "vordapy:" cost end
        public assign: array(1..4, 1..4) of decision;
        public worker: array(1..4) of constraint;
        public job: array(1..4) of constraint;
        for w in 1..4 do worker[w] := sum(j in 1..4) assign[w, j] = 1; end
        for j in 1..4 do job[j] := sum(w in 1..4) assign[w, j] = 1; end
        minimise sum(w in 1..4, j in 1..4) cost[w, j] * assign[w, j];
    """)
    model.run({"cost": {(w + 1, j + 1): c for w, row in enumerate(cost) for j, c in enumerate(row)}})
    assert model.objective_value == pytest.approx(best, abs=1e-6)
    chosen = {k for k, v in model.find_identifier("assign").items() if v > 0.5}
    assert len(chosen) == 4 and sum(cost[w - 1][j - 1] for w, j in chosen) == pytest.approx(best)


# Fixed variables (lower bound = upper bound), fixed by their declaration
# or by .lb and .ub, continuous, integer (a MIP) or binary: each keeps its
# value, though the objective would rather see it at 0, and the problem
# stays feasible. y makes up the rest of x + y >= 10.
FIXED = {
    "real, bounds": ("public x: decision bounds(2.5, 2.5);", 2.5),
    "real, lb and ub": ("public x: decision;\nx.ub := 4;\nx.lb := 4;", 4.0),
    "free real at a negative value": ("public x: decision free;\nx.lb := -3;\nx.ub := -3;", -3.0),
    "integer": ("public x: decision integer bounds(3, 3);", 3.0),
    "binary": ("public x: decision binary;\nx.lb := 1;", 1.0),
}


@pytest.mark.parametrize("case", FIXED.values(), ids=FIXED.keys())
def test_a_fixed_variable_keeps_its_value(load_source, case):
    declaration, value = case
    model = load_source(declaration + """
        public y: decision;
        public c: constraint = x + y >= 10;
        minimise 2 * x + y;
        """)
    model.run()
    assert model.problem_status.status_code == 0x03
    assert model.find_identifier("x") == pytest.approx(value, abs=1e-9)
    assert model.find_identifier("y") == pytest.approx(10 - value, abs=1e-9)
    assert model.objective_value == pytest.approx(value + 10, abs=1e-9)


# An integer variable's bounds within the solver's tolerance (1e-7) of an
# integer admit that integer.
@pytest.mark.parametrize("sense,value", [("maximise", 3.0), ("minimise", 1.0)])
def test_integer_bounds_a_hair_inside_an_integer_admit_it(load_source, sense, value):
    model = load_source(f"public x: decision integer bounds(1.00000000005, 2.99999999995);\n{sense} x;")
    model.run()
    assert model.problem_status.status_code == 0x03
    assert model.find_identifier("x") == pytest.approx(value, abs=1e-9)


def test_an_integer_variable_fixed_between_two_integers_is_infeasible(load_source):
    model = load_source("public x: decision integer bounds(2.5, 2.5);\nminimise x;")
    model.run()
    assert model.problem_status.status_code == 0x07
    assert model.problem_status.is_problem_infeasible


# The objective's constant term counts in its value, in LPs and MIPs.
@pytest.mark.parametrize("sense,expected", [("maximise", 0.5), ("minimise", -5.5)])
@pytest.mark.parametrize("kind", ["real", "integer"])
def test_the_objective_value_includes_its_constant(load_source, kind, sense, expected):
    model = load_source(f"public x: decision {kind} bounds(1, 4);\n{sense} 2 * x - 7.5;")
    model.run()
    assert model.problem_status.status_code == 0x03
    assert model.objective_value == pytest.approx(expected, abs=1e-9)


PROBLEMS = {
    "none": ("writeln(1);", {}),
    "optimal": ("public x: decision; public c: constraint = x <= 2; maximise x;", {}),
    "infeasible": ("public x: decision; public c: constraint = x <= -1; maximise x;", {}),
    "unbounded": ("public x: decision; public c: constraint = x >= 1; maximise x;", {}),
    "nan": ("public x: decision; public c: constraint = (exp(1000) - exp(1000)) * x <= 1; maximise x;", {}),
    "time_limit": (HARD_MIP, {"solver.time_limit": 0.5}),
}


# Bit 0x01 says that the solve produced a result: every finished solve has
# it, so the result tests read True for the outcome that happened.
@pytest.mark.parametrize("name,word,valid,available,optimal,finished,infeasible,unbounded,failed", [
    ("none", -1, False, False, False, False, False, False, False),
    ("optimal", 0x03, True, True, True, True, False, False, False),
    ("infeasible", 0x07, True, True, False, True, True, False, False),
    ("unbounded", 0x09, True, True, False, True, False, True, False),
    ("nan", 0x1B, False, True, False, True, False, False, True),
    ("time_limit", 0x05, True, True, False, False, False, False, False),
])
def test_problem_status_of_each_outcome(load_source, name, word, valid, available, optimal, finished, infeasible,
                                        unbounded, failed):
    source, params = PROBLEMS[name]
    model = load_source(source)
    model.run(None, params)
    status = model.problem_status
    assert status.status_code == word
    assert (status.is_problem_valid, status.is_solution_available, status.is_solution_optimal,
            status.is_optimization_finished, status.is_problem_infeasible, status.is_problem_unbounded,
            status.is_optimization_failed) == (valid, available, optimal, finished, infeasible, unbounded, failed)


def test_nan_coefficient_leaves_the_matrix_not_valid(load_source):
    model = load_source(PROBLEMS["nan"][0])
    model.run()
    assert model.problem_status.status_code & 0x10
    assert not model.problem_status.is_problem_valid
    assert model.problem_status.is_optimization_failed
    assert model.objective_value == 0.0


def test_time_limit_ends_a_mip_with_its_best_solution(load_source):
    model = load_source(HARD_MIP + "public gap: real = problem.objval;")
    started = time.monotonic()
    model.run(None, {"solver.time_limit": 0.5})
    assert time.monotonic() - started < 5
    assert model.problem_status.status_code == 0x05
    x = model.find_identifier("x")
    a = model.find_identifier("a")
    b = model.find_identifier("b")
    # the solution found is a real point: its slacks are what it misses by
    misses = sum(abs(sum(a[i, j] * round(x[j]) for j in range(1, 41)) - b[i]) for i in range(1, 6))
    assert model.objective_value == pytest.approx(misses, abs=1e-6)


def test_export_to_lp_and_mps(transport, tmp_path):
    model, _ = transport
    model.export_problem(None, tmp_path / "t.lp")
    model.export_problem("mps", tmp_path / "t.txt")
    lp = (tmp_path / "t.lp").read_text()
    mps = (tmp_path / "t.txt").read_text()
    assert "supply" in lp and "ship" in lp
    assert "ROWS" in mps and "COLUMNS" in mps
    with pytest.raises(RuntimeError, match=r"KVALexportprob failed \(code 3\)"):
        model.export_problem(None, tmp_path / "missing" / "t.lp")


def test_export_without_a_problem_fails_with_code_4(load_source, tmp_path):
    model = load_source("writeln(1);")
    model.run()
    with pytest.raises(RuntimeError, match=r"KVALexportprob failed \(code 4\)"):
        model.export_problem(None, tmp_path / "t.lp")


def test_reset_drops_the_problem(transport):
    model, _ = transport
    model.reset()
    assert model.problem_status.status_code == -1
    assert model.objective_value == 0.0


def test_stop_from_another_thread_ends_a_long_solve_soon(load_source):
    model = load_source(HARD_MIP)
    done = {}

    def run():
        model.run()
        done["at"] = time.monotonic()

    runner = threading.Thread(target=run)
    runner.start()
    time.sleep(1.0)
    assert model.is_running
    asked = time.monotonic()
    assert model.stop()
    runner.join(10)
    assert not runner.is_alive()
    # the solver looks at the request while it works: well within a second
    assert done["at"] - asked < 0.5
    assert model.exec_status == vp.ExecStatus.STOP
    assert model.problem_status.status_code == 0x25  # stopped by the request, a solution is there
    assert model.find_identifier("x")


def test_two_models_solve_at_the_same_time(load_source):
    models = [load_source(HARD_MIP), load_source(HARD_MIP)]
    spans = []

    def run(model):
        started = time.monotonic()
        model.run(None, {"solver.time_limit": 1.0, "solver.threads": 1})
        spans.append((started, time.monotonic()))

    threads = [threading.Thread(target=run, args=(m,)) for m in models]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    assert len(spans) == 2
    (s1, e1), (s2, e2) = spans
    assert max(s1, s2) < min(e1, e2), "the solves did not overlap"
    assert all(m.problem_status.is_solution_available for m in models)


def test_solver_log_reaches_the_output_stream(run_writes):
    quiet = run_writes("public x: decision; public c: constraint = x <= 1; maximise x;")
    logged = run_writes("public x: decision; public c: constraint = x <= 1; maximise x;", {"solver.log": True})
    assert quiet == (vp.ExecStatus.OK, "")
    assert logged[0] == vp.ExecStatus.OK
    assert len(logged[1].splitlines()) > 2


def test_unknown_solver_setting_fails_the_run(load_source, capsys):
    model = load_source("writeln(1);")
    model.run(None, {"solver.speed": 3})
    assert model.exec_status == vp.ExecStatus.ERROR
    assert "unknown solver setting 'solver.speed'" in capsys.readouterr().err


def test_non_linear_term_through_a_linear_value_fails_at_run_time(load_source, capsys):
    model = load_source("public x: decision; private a: linear = x + 1; private b: linear = a * a;")
    model.run()
    assert model.exec_status == vp.ExecStatus.ERROR
    assert "non-linear term: a product of two expressions with decision variables" in capsys.readouterr().err


def test_non_linear_term_seen_by_the_compiler(compile_source, capsys):
    with pytest.raises(RuntimeError):
        compile_source("public x: decision; public c: constraint = x * x <= 1;")
    assert "non-linear term" in capsys.readouterr().err
