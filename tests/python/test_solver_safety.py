"""The solver at full strength and never wrong: continuous problems take the
solver's presolve, problems with integer variables never do (its presolve
of this version returns worse points as optimal), an "unbounded or
infeasible" answer is settled without the solver's own check that ends the
process, threads settings beyond the usable cores are refused, a constant
objective is solved, and a value beyond the solver's range is named."""

import importlib.util
import json
import os
import subprocess
import sys
import textwrap

import pytest

import _vordapy as vp

# Four textbook MIPs: (name, source, objective, solution), the solution as
# the model writes it. With its presolve on, this solver version returns a
# worse point as optimal for the first three; the fourth, a neighbour of
# the third, it solves right.
TEXTBOOK_MIPS = [
    ("integer_and_fractional_bound",
     "public x: decision integer bounds(0, 10); public y: decision bounds(0, 3.5);\n"
     "public c: constraint = x + y <= 4;\n"
     "maximise 1.5 * x + 2 * y;\n"
     'writeln(problem.status, " ", problem.objval, " ", x.sol, " ", y.sol);',
     7.5, (1, 3)),
    ("covering_with_an_integer",
     "public x: decision bounds(0, 4); public z: decision integer;\n"
     "public c: constraint = x + z >= 4.5;\n"
     "minimise 2 * x + 3 * z;\n"
     'writeln(problem.status, " ", problem.objval, " ", x.sol, " ", z.sol);',
     10, (3.5, 1)),
    ("big_m_pair_with_a_packing_row",
     "public x: decision integer bounds(0, 10); public y: decision bounds(0, 3.5);\n"
     "public open1: decision binary; public open2: decision binary;\n"
     "public mx: constraint = x <= 10 * open1; public my: constraint = y <= 10 * open1;\n"
     "public pack: constraint = open1 + open2 <= 1; public c: constraint = x + y <= 4;\n"
     "maximise 1.5 * x + 2 * y;\n"
     'writeln(problem.status, " ", problem.objval, " ", x.sol, " ", y.sol);',
     7.5, (1, 3)),
    ("big_m_pair_with_an_opening_cost",
     "public x: decision integer; public y: decision;\n"
     "public open1: decision binary; public open2: decision binary;\n"
     "public mx: constraint = x <= 10 * open1; public my: constraint = y <= 3.5 * open1;\n"
     "public pack: constraint = open1 + open2 <= 1; public c: constraint = x + y <= 4;\n"
     "maximise 1.5 * x + 2 * y - open1;\n"
     'writeln(problem.status, " ", problem.objval, " ", x.sol, " ", y.sol);',
     6.5, (1, 3)),
]

# What this solver version's presolve gives for them (objective, solution).
PRESOLVE_1_14_ANSWERS = {
    "integer_and_fractional_bound": (7, (0, 3.5)),
    "covering_with_an_integer": (15, (0, 5)),
    "big_m_pair_with_a_packing_row": (7, (0, 3.5)),
    "big_m_pair_with_an_opening_cost": (6.5, (1, 3)),
}


def run_output(load_source, capsys, source, params=None):
    model = load_source(source)
    capsys.readouterr()
    model.run(None, params)
    captured = capsys.readouterr()
    return model, captured.out, captured.err


@pytest.mark.parametrize("presolve", [None, True, False], ids=["default", "presolve_asked", "presolve_off"])
@pytest.mark.parametrize("name, source, objective, point", TEXTBOOK_MIPS, ids=[m[0] for m in TEXTBOOK_MIPS])
def test_textbook_mips_reach_their_optimum_whatever_presolve_is_asked(
        load_source, capsys, name, source, objective, point, presolve):
    params = None if presolve is None else {"solver.presolve": presolve}
    model, out, err = run_output(load_source, capsys, source, params)
    assert model.exec_status == vp.ExecStatus.OK, err
    status, value, *solution = out.split()
    assert int(status) == 3
    assert float(value) == pytest.approx(objective, abs=1e-6)
    assert [float(v) for v in solution] == pytest.approx(list(point), abs=1e-6)


# The solver directly, its presolve on, on the four MIPs (columns with
# bounds and kinds, rows as dense coefficients, sense). In a child
# interpreter: highspy keeps objects for the life of its process, which the
# leak check of the sanitizer run (preloaded into this interpreter only)
# would report.
HIGHSPY_CHILD = textwrap.dedent("""
    import json
    import numpy as np
    import highspy

    inf = highspy.kHighsInf
    models = {
        "integer_and_fractional_bound": ([1.5, 2], [0, 0], [10, 3.5], [1, 0], [[1, 1]], [-inf], [4], "max"),
        "covering_with_an_integer": ([2, 3], [0, 0], [4, inf], [0, 1], [[1, 1]], [4.5], [inf], "min"),
        "big_m_pair_with_a_packing_row": (
            [1.5, 2, 0, 0], [0, 0, 0, 0], [10, 3.5, 1, 1], [1, 0, 1, 1],
            [[1, 0, -10, 0], [0, 1, -10, 0], [0, 0, 1, 1], [1, 1, 0, 0]], [-inf] * 4, [0, 0, 1, 4], "max"),
        "big_m_pair_with_an_opening_cost": (
            [1.5, 2, -1, 0], [0, 0, 0, 0], [inf, inf, 1, 1], [1, 0, 1, 1],
            [[1, 0, -10, 0], [0, 1, -3.5, 0], [0, 0, 1, 1], [1, 1, 0, 0]], [-inf] * 4, [0, 0, 1, 4], "max"),
    }
    answers = {"version": highspy.Highs().version()}
    for name, (cost, lower, upper, integer, rows, row_lower, row_upper, sense) in models.items():
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        h.setOptionValue("presolve", "on")
        lp = highspy.HighsLp()
        lp.num_col_, lp.num_row_ = len(cost), len(rows)
        lp.col_cost_, lp.col_lower_, lp.col_upper_ = np.array(cost), np.array(lower, float), np.array(upper, float)
        lp.row_lower_, lp.row_upper_ = np.array(row_lower, float), np.array(row_upper, float)
        dense = np.array(rows, float)
        starts, index, value = [0], [], []
        for j in range(len(cost)):
            for i in np.nonzero(dense[:, j])[0]:
                index.append(int(i))
                value.append(float(dense[i, j]))
            starts.append(len(index))
        lp.a_matrix_.start_ = np.array(starts, np.int32)
        lp.a_matrix_.index_ = np.array(index, np.int32)
        lp.a_matrix_.value_ = np.array(value)
        kinds = highspy.HighsVarType
        lp.integrality_ = [kinds.kInteger if k else kinds.kContinuous for k in integer]
        lp.sense_ = highspy.ObjSense.kMaximize if sense == "max" else highspy.ObjSense.kMinimize
        h.passModel(lp)
        h.run()
        optimal = h.getModelStatus() == highspy.HighsModelStatus.kOptimal
        values = list(h.getSolution().col_value)
        answers[name] = [optimal, h.getInfo().objective_function_value, values[:2]]
    print(json.dumps(answers))
""")


@pytest.fixture(scope="module")
def presolved_by_the_solver():
    """What the solver itself answers with its presolve on: the version and,
    per MIP, [optimal?, objective, the two values the model writes]."""
    if importlib.util.find_spec("highspy") is None:
        pytest.skip("highspy is not installed")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    done = subprocess.run([sys.executable, "-c", HIGHSPY_CHILD], capture_output=True, text=True, env=env,
                          timeout=60, check=True)
    return json.loads(done.stdout)


@pytest.mark.parametrize("name, source, objective, point", TEXTBOOK_MIPS, ids=[m[0] for m in TEXTBOOK_MIPS])
def test_the_solvers_mip_presolve_is_checked_before_it_is_trusted(presolved_by_the_solver, name, source,
                                                                   objective, point):
    # The runtime solves problems with integer variables without presolve.
    # With this solver version its presolve gets three of these wrong; a
    # later version is trusted only once it gets all four right, and this
    # test then says so (the runtime's choice is made in highs_solve.cpp).
    version = presolved_by_the_solver["version"]
    optimal, got, solution = presolved_by_the_solver[name]
    assert optimal  # each wrong answer is called optimal
    if version.startswith("1.14."):
        recorded, recorded_point = PRESOLVE_1_14_ANSWERS[name]
        assert got == pytest.approx(recorded, abs=1e-6)
        assert solution == pytest.approx(list(recorded_point), abs=1e-6)
    else:
        assert got == pytest.approx(objective, abs=1e-6), f"solver {version}: its MIP presolve returns {got} for {name}"
        assert solution == pytest.approx(list(point), abs=1e-6)


def test_a_mip_is_solved_without_presolve_and_the_log_says_so(load_source, capsys):
    source = TEXTBOOK_MIPS[0][1]
    model, out, _ = run_output(load_source, capsys, source, {"solver.presolve": True, "solver.log": True})
    assert model.exec_status == vp.ExecStatus.OK
    assert ("presolve not applied: this solver version's presolve of problems with integer variables can "
            "return a worse point as optimal") in out
    assert "Presolving model" not in out


LARGE_LP = """
param N = 4096;
public x: array(1..N) of decision;
public c: array(1..N) of constraint;
for i in 1..N do c[i] := x[i] >= 0.5; end
minimise sum(i in 1..N) x[i];
writeln(problem.status, " ", problem.objval);
"""


@pytest.mark.parametrize("params, presolved", [(None, True), ({"solver.presolve": True}, True),
                                               ({"solver.presolve": False}, False)],
                         ids=["default", "asked", "off"])
def test_a_continuous_problem_takes_the_solvers_presolve_unless_told_not_to(load_source, capsys, params, presolved):
    model, out, _ = run_output(load_source, capsys, LARGE_LP, {**(params or {}), "solver.log": True})
    assert model.exec_status == vp.ExecStatus.OK
    assert out.splitlines()[-1] == "3 2048"
    assert ("Presolving model" in out) == presolved


def test_a_large_lp_of_single_variable_rows_is_presolved(load_source, capsys):
    # 2^18 rows: with the presolve off this ran 15 s; presolved, well under
    # one (the speed is the benchmark's to judge, bench/README.md).
    model, out, _ = run_output(load_source, capsys, LARGE_LP.replace("4096", "262144"))
    assert model.exec_status == vp.ExecStatus.OK
    assert out == "3 131072\n"


# Presolve finds this LP "unbounded or infeasible" at once (y has a cost of
# -1 and no upper bound); the solver's own settling of that answer solves
# the whole LP without presolve and fails an assertion, ending the process,
# when a time limit or a stop ends that solve.
UNBOUNDED_LP = """
param N = 131072;
param LIMIT = 1.0;
public x: array(1..N) of decision;
public c: array(1..N) of constraint;
public y: decision;
problem.time_limit := LIMIT;
problem.presolve := true;
for i in 1..N do c[i] := x[i] >= 0.5; end
minimise sum(i in 1..N) x[i] - y;
writeln(problem.status, " ", problem.outcome);
"""


def test_unbounded_or_infeasible_is_settled_whenever_a_time_limit_lands(compile_source):
    # In a child process: the failure this guards against ends the process.
    bim = compile_source(UNBOUNDED_LP)
    code = textwrap.dedent(f"""
        import _vordapy as vp
        model = vp.load_model({str(bim)!r})
        for limit in (0.0, 0.02, 0.05, 0.1, 0.2, 0.5, 1000.0):
            model.run(None, "LIMIT=" + str(limit))
            assert model.exec_status == vp.ExecStatus.OK, model.exec_status
    """)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 7
    # Each ends unbounded (settled) or with the time limit, never otherwise;
    # with time enough, unbounded.
    assert set(lines) <= {"9 unbounded", "4 time limit"}
    assert lines[-1] == "9 unbounded"


def test_an_infeasible_lp_that_presolve_cannot_settle_is_infeasible(load_source, capsys):
    source = UNBOUNDED_LP.replace("problem.time_limit := LIMIT;", "public no: constraint = y <= -1;")
    model, out, err = run_output(load_source, capsys, source)
    assert model.exec_status == vp.ExecStatus.OK, err
    assert out == "7 infeasible\n"


@pytest.mark.parametrize("statement, params, setting, value", [
    ("problem.threads := 1000;", None, "problem.threads", 1000),
    ("problem.threads := 0;", None, "problem.threads", 0),
    ("", {"solver.threads": 2147483647}, "solver.threads", 2147483647),
    ("", {"solver.threads": -3}, "solver.threads", -3),
], ids=["model_1000", "model_0", "parameter_int_max", "parameter_negative"])
def test_threads_beyond_the_usable_cores_end_the_run_with_an_error(load_source, capsys, statement, params,
                                                                   setting, value):
    cores = len(os.sched_getaffinity(0))
    model, _, err = run_output(load_source, capsys, f"public x: decision; {statement} minimise x;", params)
    assert model.exec_status == vp.ExecStatus.ERROR
    assert (f"{setting} is {value}: the solver takes 1 to {cores} threads here (the cores this process may use)"
            in err)


def test_threads_up_to_the_usable_cores_are_taken(load_source, capsys):
    cores = len(os.sched_getaffinity(0))
    source = f"public x: decision bounds(1, 2); problem.threads := {cores}; minimise x; writeln(problem.status);"
    model, out, err = run_output(load_source, capsys, source, {"solver.threads": 1})
    assert model.exec_status == vp.ExecStatus.OK, err
    assert out == "3\n"


def test_a_constant_objective_is_solved_at_its_value(load_source):
    model = load_source("minimise 3;")
    model.run()
    assert model.exec_status == vp.ExecStatus.OK
    assert model.problem_status.status_code == 0x03
    assert model.problem_status.is_solution_optimal
    assert model.objective_value == 3


@pytest.mark.parametrize("statement, message", [
    ("c[2] := 1e300 * x[3] >= 1;",
     "the coefficient of x(3) is 1e+300 in c(2), beyond the solver's range (its magnitude must be below 1e+15)"),
    ("public big: real = 1e300; c[2] := big * x[3] >= 1;",
     "big is 1e+300 in c(2), beyond the solver's range (its magnitude must be below 1e+15)"),
    ("c[1] := 2e15 * x[1] + x[2] <= 4;",
     "the coefficient of x(1) is 2e+15 in c(1), beyond the solver's range (its magnitude must be below 1e+15)"),
    ("x[2].lb := 1e300;",
     "the lower bound is 1e+300 in the bounds of x(2), beyond the solver's range (a lower bound must be below "
     "1e+20)"),
    ("c[3] := x[1] <= -1e25;",
     "the upper side is -1e+25 in c(3), beyond the solver's range (an upper bound must be above -1e+20)"),
], ids=["literal_coefficient", "data_coefficient", "just_beyond", "lower_bound", "row_side"])
def test_a_value_beyond_the_solvers_range_is_named(load_source, capsys, statement, message):
    source = ("public x: array(1..3) of decision; public c: array(1..3) of constraint;\n"
              f"{statement}\nminimise sum(i in 1..3) x[i];")
    model, _, err = run_output(load_source, capsys, source)
    assert model.exec_status == vp.ExecStatus.OK
    assert model.problem_status.status_code == 0x1B
    assert not model.problem_status.is_problem_valid
    assert message in err


def test_an_objective_coefficient_beyond_the_solvers_range_is_named(load_source, capsys):
    model, _, err = run_output(load_source, capsys,
                               "public x: array(1..2) of decision bounds(0, 1);\nminimise x[1] + 1e21 * x[2];")
    assert model.problem_status.status_code == 0x1B
    assert ("the coefficient of x(2) is 1e+21 in the objective, beyond the solver's range (its magnitude must be "
            "below 1e+20)") in err


# A knapsack MIP with a row that no finite side bounds (a capacity read as
# infinity; 1e30 is beyond the solver's infinity): the solver's MIP search of this version ends the process on a
# free row. The row goes to it empty; its activity is still the sum.
FREE_ROW_MIP = """
param N = 200;
param D = 15;
param GATE = 1e30;
public x: array(1..N) of decision binary;
public cap: array(1..D) of constraint;
public gate: constraint;
for d in 1..D do
  cap[d] := sum(i in 1..N) (((d * 37 + i * 101) mod 997) + 1) * x[i]
            <= sum(i in 1..N) (((d * 37 + i * 101) mod 997) + 1) / 4;
end
gate := sum(i in 1..N) x[i] <= GATE;
problem.time_limit := 0.5;
maximise sum(i in 1..N) (((i * 53) mod 991) + 1) * x[i];
writeln(problem.outcome, " ", gate.activity = sum(i in 1..N) x[i].sol, " ", gate.activity > 0);
"""


def test_a_mip_with_a_free_row_is_solved_and_the_row_keeps_its_activity(compile_source):
    # In a child process: the failure this guards against ends the process.
    bim = compile_source(FREE_ROW_MIP)
    code = textwrap.dedent(f"""
        import _vordapy as vp
        model = vp.load_model({str(bim)!r})
        for gate in ("1e30", "200"):
            model.run(None, "GATE=" + gate)
            assert model.exec_status == vp.ExecStatus.OK, model.exec_status
    """)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 2 and lines[0] == lines[1], lines
    assert lines[0] in ("time limit true true", "optimal true true"), lines


# Two objective terms unbounded in the direction that improves the
# objective (y below, z above, or the mirror for maximise): this solver
# version's conflict analysis of objective bounds fails an assertion that
# ends the process. The second solve of a run starts bounded and then frees
# the columns, so that a re-solve meets the same form.
UNBOUNDED_TERMS_MIP = """
param SENSE = 1;
param FREE_LATER = 0;
public x: decision integer bounds(5, infinity);
public y: decision integer free;
public z: decision;
public a: constraint = -4 * x + 6 * z <= 2;
public b: constraint = 7 * x + 5 * y >= 28;
public c: constraint = 3 * x <= 19;
if FREE_LATER = 1 then
  y.lb := -3; z.ub := 4;
  minimise 5 * y - z;
  writeln(problem.status, " ", problem.objval);
  y.lb := -infinity; z.ub := infinity;
end
if SENSE = 1 then minimise 5 * y - z; else maximise z - 5 * y; end
writeln(problem.status, " ", abs(abs(problem.objval) - 43 / 3) < 1e-6, " ", x.sol, " ", y.sol);
"""


def test_a_mip_with_objective_terms_unbounded_in_the_improving_direction_is_solved(compile_source):
    # In a child process: the failure this guards against ends the process.
    bim = compile_source(UNBOUNDED_TERMS_MIP)
    code = textwrap.dedent(f"""
        import _vordapy as vp
        model = vp.load_model({str(bim)!r})
        for params in ("SENSE=1", "SENSE=-1", "SENSE=1,FREE_LATER=1"):
            model.run(None, params)
            assert model.exec_status == vp.ExecStatus.OK, model.exec_status
    """)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    # With y >= -3 and z <= 4 the optimum is x = 6, y = -2, z = 4: -14.
    assert child.stdout.splitlines() == ["3 true 6 -2", "3 true 6 -2", "3 -14", "3 true 6 -2"]


# An LP whose objective spans 1 to 7e10: this solver version's presolve
# ends the process on it (the KKT check of the optimal basis after
# postsolve fails an assertion), and without presolve its dual simplex
# gives up; with the objective scaled by a power of two it solves. The
# numbers are as found: rounded, they miss the fault.
LARGE_COST_LP = """
public x: array(1..5) of decision;
x[1].lb := -infinity; x[1].ub := 100; x[2].lb := -infinity; x[2].ub := 10; x[3].ub := 1000000.0;
x[4].lb := -infinity; x[4].ub := 1000000.0; x[5].ub := 10;
public r1: constraint = -4.08 * x[2] - 3.25 * x[3] = -26.64909947636641;
public r2: constraint = -2.47 * x[3] - 1.73 * x[4] = -11.058116018130027;
public r3: constraint = -2.36 * x[1] - 3.95 * x[2] - 2.53 * x[3] = -32.258493885513154;
public r4: constraint = -0.95 * x[3] - 2.01 * x[5] >= -2.571541651804902;
maximise -23703512577.828945 * x[1] - 67285878417.6971 * x[2] + 1090568.929327887 * x[3]
         + 50.21092960381119 * x[4] + 4384201202.776805 * x[5];
writeln(problem.status, " ", abs(problem.objval / -376029172225.23334 - 1) < 1e-9);
"""


def test_an_lp_with_costs_beyond_the_solvers_reach_is_solved_with_its_objective_scaled(compile_source):
    # In a child process: the failure this guards against ends the process.
    bim = compile_source(LARGE_COST_LP)
    code = textwrap.dedent(f"""
        import _vordapy as vp
        model = vp.load_model({str(bim)!r})
        for params in ({{}}, {{"solver.presolve": True}}, {{"solver.presolve": False}}, {{"solver.log": True}}):
            model.run(None, params)
            assert model.exec_status == vp.ExecStatus.OK, model.exec_status
    """)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert lines[:3] == ["3 true"] * 3 and lines[-1] == "3 true"
    assert ("objective scaled by 2^-17 for the solver (its coefficients reach beyond 1e+06, the largest this solver "
            "version solves reliably)") in lines


def test_an_lp_whose_costs_span_too_far_to_scale_is_solved_without_presolve(load_source, capsys):
    source = LARGE_COST_LP.replace("+ 50.21092960381119 * x[4]", "+ 1e-5 * x[4]")
    model, out, _ = run_output(load_source, capsys, source, {"solver.log": True, "solver.presolve": True})
    assert model.exec_status == vp.ExecStatus.OK
    assert ("presolve not applied: the objective's coefficients span too far to scale them to at most 1e+06 and keep "
            "them at least 1e-06, and this solver version's presolve can end the process on larger ones") in out
    assert "objective scaled by 2^-3 for the solver" in out  # as far as the smallest cost allows
    assert "Presolving model" not in out
