"""Quadratic objectives: Markowitz portfolios solved by the model and by
highspy directly on the same data, the closed-form minimum-variance
portfolio, and the problems the solver cannot solve, refused with their
reason."""

import importlib.util
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _vordapy as vp
import vordapy

needs_highspy = pytest.mark.skipif(importlib.util.find_spec("highspy") is None, reason="highspy is not installed")

# highspy runs in a child interpreter: its module keeps objects for the life
# of the process, which the leak check of the sanitizer run (whose runtime
# is preloaded into this interpreter, not into the child) would report.
HIGHSPY_CHILD = textwrap.dedent("""
    import json, sys
    import numpy as np
    import highspy

    job = json.load(sys.stdin)
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    if job["kind"] == "file":
        assert h.readModel(job["path"]) == highspy.HighsStatus.kOk
    else:
        cov, mu, n = np.array(job["cov"]), np.array(job["mu"]), len(job["mu"])
        inf = highspy.kHighsInf
        lower = np.zeros(n) if job["long_only"] else np.full(n, -inf)
        h.addVars(n, lower, np.full(n, inf))
        h.changeColsCost(n, np.arange(n, dtype=np.int32), -mu)
        h.addRow(1.0, 1.0, n, np.arange(n, dtype=np.int32), np.ones(n))
        # HiGHS minimises c'x + 1/2 x'Qx: Q = 2 risk C, its lower triangle by columns.
        q = 2 * job["risk"] * cov
        start, index, value = [], [], []
        for col in range(n):
            start.append(len(index))
            for row in range(col, n):
                index.append(row)
                value.append(q[row, col])
        h.passHessian(n, len(value), 1, np.array(start, dtype=np.int32), np.array(index, dtype=np.int32),
                      np.array(value))
    assert h.run() == highspy.HighsStatus.kOk
    assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
    json.dump({"x": list(h.getSolution().col_value), "objective": h.getInfo().objective_function_value}, sys.stdout)
""")


def highspy(job):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    done = subprocess.run([sys.executable, "-c", HIGHSPY_CHILD], input=json.dumps(job), capture_output=True,
                          text=True, env=env, timeout=60, check=True)
    answer = json.loads(done.stdout)
    return np.array(answer["x"]), answer["objective"]


PORTFOLIO = """
public ASSETS: set of string;
init from "vordapy:" ASSETS end
public cov: array(ASSETS, ASSETS) of real;
public mu: array(ASSETS) of real;
param RISK = 1.0;
param LONG_ONLY = true;
init from "vordapy:" cov, mu end
public w: array(ASSETS) of decision free;
if LONG_ONLY then for a in ASSETS do w[a].lb := 0; end end
public budget: constraint = sum(a in ASSETS) w[a] = 1;
minimise RISK * sum(i in ASSETS, j in ASSETS) cov[i, j] * w[i] * w[j] - sum(a in ASSETS) mu[a] * w[a];
init to "vordapy:" w end
"""


def random_portfolio(n, seed):
    rng = np.random.default_rng(seed)
    returns = rng.normal(0.01, 0.05, size=(4 * n, n))
    cov = np.cov(returns, rowvar=False)
    mu = rng.uniform(0.0, 0.1, size=n)
    names = [f"a{k}" for k in range(n)]
    data = {
        "ASSETS": names,
        "cov": {(names[i], names[j]): float(cov[i, j]) for i in range(n) for j in range(n)},
        "mu": {names[i]: float(mu[i]) for i in range(n)},
    }
    return names, cov, mu, data


def highspy_portfolio(cov, mu, risk, long_only):
    """The same problem through highspy: min risk w'Cw - mu'w, sum w = 1."""
    return highspy({"kind": "portfolio", "cov": cov.tolist(), "mu": mu.tolist(), "risk": risk,
                    "long_only": long_only})


@needs_highspy
@pytest.mark.parametrize("n, risk, long_only", [(4, 1.0, True), (12, 0.5, True), (12, 2.0, False), (30, 1.0, True)])
def test_markowitz_portfolio_matches_highspy(load_source, n, risk, long_only):
    names, cov, mu, data = random_portfolio(n, seed=n)
    model = load_source(PORTFOLIO)
    out = model.run(data, {"RISK": risk, "LONG_ONLY": long_only})
    assert model.exec_status == vp.ExecStatus.OK
    assert model.problem_status.is_solution_optimal
    weights = np.array([out["w"][a] for a in names])
    expected, objective = highspy_portfolio(cov, mu, risk, long_only)
    np.testing.assert_allclose(weights, expected, atol=1e-5)
    assert model.objective_value == pytest.approx(objective, abs=1e-7)
    # The objective the model reports is the one its weights give.
    assert model.objective_value == pytest.approx(risk * weights @ cov @ weights - mu @ weights, abs=1e-7)


def test_minimum_variance_portfolio_matches_the_closed_form(load_source):
    names, cov, mu, data = random_portfolio(6, seed=3)
    data["mu"] = {a: 0.0 for a in names}
    model = load_source(PORTFOLIO)
    out = model.run(data, {"LONG_ONLY": False})
    assert model.exec_status == vp.ExecStatus.OK
    z = np.linalg.solve(cov, np.ones(len(names)))
    expected = z / z.sum()  # w = S^-1 1 / 1' S^-1 1
    # The variance is flat near its minimum: the solver's tolerance leaves
    # the weights a few 1e-6 off while the variance is exact to 1e-6.
    np.testing.assert_allclose([out["w"][a] for a in names], expected, atol=5e-5)
    assert model.objective_value == pytest.approx(1 / z.sum(), rel=1e-6)


@pytest.mark.parametrize(
    "objective, kind, message",
    [
        ("minimise x^2 - 4 * x * y + y^2;", "", "the quadratic objective is not convex"),
        ("maximise x * x + y;", "", "the quadratic objective is not concave"),
        ("minimise x^2 + y^2;", "integer", "a quadratic objective with integer or binary variables"),
    ],
)
def test_problems_the_solver_cannot_solve_are_refused(load_source, capsys, objective, kind, message):
    model = load_source(f"public x: decision {kind} bounds(-3, 3); public y: decision bounds(-3, 3);\n"
                        f"public c: constraint = x + y >= 1;\n{objective}\nwriteln(\"after\");")
    model.run()
    assert model.exec_status == vp.ExecStatus.ERROR
    captured = capsys.readouterr()
    assert message in captured.err
    assert "after" not in captured.out
    # A refused solve is a failed one (0x0B), with no solution values.
    assert model.problem_status.is_optimization_failed
    assert vordapy.outcome(model) == vordapy.solve_info(model).outcome == "failed"
    assert model.objective_value == 0.0


def test_a_product_of_variables_in_a_constraint_is_refused(compile_source, capsys):
    with pytest.raises(RuntimeError):
        compile_source("public x: decision; public y: decision; public c: constraint = x * y <= 1;")
    assert ("non-linear term: a product of two expressions with decision variables (a quadratic term is allowed "
            "only in the objective of minimise or maximise)") in capsys.readouterr().err


@needs_highspy
def test_an_exported_quadratic_problem_solves_to_the_same_optimum(load_source, tmp_path):
    names, cov, mu, data = random_portfolio(5, seed=11)
    model = load_source(PORTFOLIO)
    model.run(data)
    for name in ("p.lp", "p.mps"):
        model.export_problem(None, str(tmp_path / name))
        _, objective = highspy({"kind": "file", "path": str(tmp_path / name)})
        assert objective == pytest.approx(model.objective_value, abs=1e-7)
