"""Sensitivity of the last LP solve: the cost range of each variable
(`x.cost_lo`, `x.cost_hi`) and the bound range of each constraint
(`c.rhs_lo`, `c.rhs_hi`), compared with highspy's ranging of the same
transportation LP built on its own; NaN after a MIP and without an
optimal LP solve."""

import json
import math
import os
import subprocess
import sys

import pytest

import vordapy as vp

from test_solution_attributes import TRANSPORT

# highspy's ranging of the transportation LP in the model's order of
# columns and rows, as the model hands it over (presolve off), for both
# senses. It runs in an interpreter of its own without the sanitizer
# settings of this one: highspy's bindings keep some of their objects for
# the life of the process, which the leak check of the sanitizer run would
# report as lost.
HIGHSPY_RANGING = r"""
import json
import highspy
import numpy as np

PLANTS = ["seattle", "san-diego"]
MARKETS = ["new-york", "chicago", "topeka"]
CAPACITY = {"seattle": 350, "san-diego": 600}
DEMAND = {"new-york": 325, "chicago": 300, "topeka": 275}
DIST = {("seattle", "new-york"): 2.5, ("seattle", "chicago"): 1.7, ("seattle", "topeka"): 1.8,
        ("san-diego", "new-york"): 2.5, ("san-diego", "chicago"): 1.8, ("san-diego", "topeka"): 1.4}
ROUTES = [(p, m) for p in PLANTS for m in MARKETS]
inf = highspy.kHighsInf
ROWS = ([([ROUTES.index((p, m)) for m in MARKETS], -inf, CAPACITY[p]) for p in PLANTS]
        + [([ROUTES.index((p, m)) for p in PLANTS], DEMAND[m], inf) for m in MARKETS]
        + [(list(range(len(ROUTES))), -inf, 1000)])


def ranging(maximise):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("presolve", "off")
    sign = -1 if maximise else 1
    cost = np.array([sign * 90 * DIST[r] / 1000 for r in ROUTES])
    h.addVars(len(ROUTES), np.zeros(len(ROUTES)), np.full(len(ROUTES), inf))
    h.changeColsCost(len(ROUTES), np.arange(len(ROUTES), dtype=np.int32), cost)
    for cols, lo, hi in ROWS:
        h.addRow(lo, hi, len(cols), np.array(cols, dtype=np.int32), np.ones(len(cols)))
    if maximise:
        h.changeObjectiveSense(highspy.ObjSense.kMaximize)
    h.run()
    assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
    status, r = h.getRanging()
    assert status == highspy.HighsStatus.kOk
    n = len(ROUTES)
    return {"cost_lo": list(r.col_cost_dn.value_)[:n], "cost_hi": list(r.col_cost_up.value_)[:n],
            "rhs_lo": list(r.row_bound_dn.value_), "rhs_hi": list(r.row_bound_up.value_)}


print(json.dumps({"min": ranging(False), "max": ranging(True)}))
"""

PLANTS = ["seattle", "san-diego"]
MARKETS = ["new-york", "chicago", "topeka"]
ROUTES = [(p, m) for p in PLANTS for m in MARKETS]
ROWS = [("supply", p) for p in PLANTS] + [("meet", m) for m in MARKETS] + [("total", None)]
SANITIZER_SETTINGS = {"LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}


@pytest.fixture(scope="module")
def highspy_ranges():
    env = {k: v for k, v in os.environ.items() if k not in SANITIZER_SETTINGS}
    done = subprocess.run([sys.executable, "-c", HIGHSPY_RANGING], env=env, capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0 and "No module named 'highspy'" in done.stderr:
        pytest.skip("highspy is not installed")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def model_source(maximise):
    if not maximise:
        return TRANSPORT
    return TRANSPORT.replace("minimise sum(p in PLANTS, m in MARKETS) 90", "maximise sum(p in PLANTS, m in MARKETS) -90")


def same(a, b):
    return (math.isinf(a) and a == b) or a == pytest.approx(b, abs=1e-9)


@pytest.mark.parametrize("maximise", [False, True])
def test_ranges_agree_with_highspy_on_the_transportation_model(maximise, highspy_ranges):
    ranging = highspy_ranges["max" if maximise else "min"]
    with vp.from_source(model_source(maximise)) as model:
        vp.run(model, {})
        cost_lo, cost_hi = model.find_identifier("ship.cost_lo"), model.find_identifier("ship.cost_hi")
        for c, route in enumerate(ROUTES):
            assert same(cost_lo[route], ranging["cost_lo"][c]), route
            assert same(cost_hi[route], ranging["cost_hi"][c]), route
            assert cost_lo[route] <= cost_hi[route]
        for r, (kind, key) in enumerate(ROWS):
            lo = model.find_identifier(f"{kind}.rhs_lo")
            hi = model.find_identifier(f"{kind}.rhs_hi")
            if key is not None:
                lo, hi = lo[key], hi[key]
            assert same(lo, ranging["rhs_lo"][r]), (kind, key)
            assert same(hi, ranging["rhs_hi"][r]), (kind, key)
        # The same figures reach init-to blocks and series.
        assert vp.series(model, "meet.rhs_hi").to_dict() == model.find_identifier("meet.rhs_hi")


def test_ranges_in_the_model_and_in_init_to(capsys, highspy_ranges):
    source = TRANSPORT + """
writeln(ship["seattle", "chicago"].cost_lo, " ", ship["seattle", "chicago"].cost_hi, " ",
        meet["chicago"].rhs_lo, " ", meet["chicago"].rhs_hi);
init to "vordapy:" ship.cost_hi, supply.rhs_lo as "cap_lo" end
"""
    ranging = highspy_ranges["min"]
    with vp.from_source(source) as model:
        output = vp.run(model, {})
    c, r = ROUTES.index(("seattle", "chicago")), ROWS.index(("meet", "chicago"))
    words = [float(w) for w in capsys.readouterr().out.split()]
    assert words == pytest.approx([ranging["cost_lo"][c], ranging["cost_hi"][c],
                                   ranging["rhs_lo"][r], ranging["rhs_hi"][r]], abs=1e-9)
    assert output["ship.cost_hi"][("seattle", "new-york")] == math.inf
    assert output["cap_lo"] == pytest.approx({p: ranging["rhs_lo"][i] for i, p in enumerate(PLANTS)})


@pytest.mark.parametrize("body", [
    # a MIP: no ranging
    "public x: decision integer bounds(0, 10); public c: constraint = x <= 7.5; maximise x;",
    # no solve yet
    "public x: decision bounds(0, 10); public c: constraint = x <= 7.5;",
    # an infeasible LP
    "public x: decision bounds(0, 10); public c: constraint = x >= 11; problem.outcome_handled := true; maximise x;",
    # an LP built, not solved
    "public x: decision bounds(0, 10); public c: constraint = x <= 7.5; problem.solve := false; maximise x;",
    # a quadratic objective
    "public x: decision bounds(0, 10); public c: constraint = x <= 7.5; minimise (x - 3)^2;",
    # a column and row made after the LP's solve
    "public y: decision; public d: constraint = y <= 1; minimise y; public x: decision; public c: constraint = x <= 2;",
])
def test_ranges_are_nan_without_an_optimal_lp_solve(body):
    with vp.from_source(body) as model:
        vp.run(model, {})
        for name in ("x.cost_lo", "x.cost_hi", "c.rhs_lo", "c.rhs_hi"):
            assert math.isnan(model.find_identifier(name)), name


def test_ranges_follow_the_last_solve(capsys):
    source = """
public x: decision bounds(0, 10);
public c: constraint = x <= 7.5;
maximise 2 * x;
writeln(x.cost_lo, " ", x.cost_hi, " ", c.rhs_lo, " ", c.rhs_hi);
x.ub := 5;
maximise 2 * x;
writeln(x.cost_lo, " ", x.cost_hi, " ", c.rhs_hi, " ", c.activity);
"""
    with vp.from_source(source) as model:
        vp.run(model, {})
    first, second = capsys.readouterr().out.splitlines()
    lo, hi, rlo, rhi = map(float, first.split())
    assert lo == 0 and hi == math.inf and rlo == 0 and rhi == 10
    # x now rests on its bound and c does not bind: the solver's figures for
    # a row that does not bind are about its activity, not its bound.
    lo, hi, rhi, activity = map(float, second.split())
    assert lo == 0 and hi == math.inf and rhi == activity == 5
