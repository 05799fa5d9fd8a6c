"""Re-solves of the transportation LP of run_opt.py after one cost change
each (`tools/dev bench opt --case resolve`): a Vorda run that solves the
LP, then changes the cost of one arc and solves again, RESOLVES times, with
warm starts on (the run's solver instance is handed the change and goes on
from its last basis) and off (every solve from nothing, on a new
instance), taking turns in one process; and highspy's changeColCost and
run on one instance, the same changes, as the peer's figure. The time of
a re-solve is the run's time less that of a run without re-solves, over
their number (the interpreter's statement of the objective included)."""

import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

MODEL = """
model Resolve;
param RESOLVES = 100;
public PLANTS: set of string;
public MARKETS: set of string;
public supply: array(PLANTS) of real;
public demand: array(MARKETS) of real;
public cost: array(PLANTS, MARKETS) of real;
public CHANGES: range;
public change_plant: array(CHANGES) of string;
public change_market: array(CHANGES) of string;
public change_cost: array(CHANGES) of real;
init from "vordapy:" PLANTS, MARKETS, supply, demand, cost, CHANGES, change_plant, change_market, change_cost end
public ship: array(PLANTS, MARKETS) of decision;
public limit: array(PLANTS) of constraint;
public need: array(MARKETS) of constraint;
for i in PLANTS do
  limit[i] := sum(j in MARKETS) ship[i, j] <= supply[i];
end
for j in MARKETS do
  need[j] := sum(i in PLANTS) ship[i, j] >= demand[j];
end
minimise sum(i in PLANTS, j in MARKETS) cost[i, j] * ship[i, j];
public iterations: integer;
public solver_time: real;
public objective: real;
iterations := 0;
solver_time := 0;
for k in CHANGES do
  if k <= RESOLVES then
    cost[change_plant[k], change_market[k]] := change_cost[k];
    minimise sum(i in PLANTS, j in MARKETS) cost[i, j] * ship[i, j];
    iterations := iterations + problem.iterations;
    solver_time := solver_time + problem.solve_time;
  end
end
objective := problem.objval;
"""


def changes(size, count, seed=11):
    """The arcs whose cost changes, one a re-solve, and their new costs (below
    the cheapest arc into most markets, so that the arc is worth using and
    the basis changes)."""
    rng = np.random.default_rng(seed)
    return rng.integers(0, size, count), rng.integers(0, size, count), rng.uniform(0.2, 1.2, count)


def run_vorda(data, count, rounds):
    import vordapy as vp

    supply, demand, cost, plants, markets = data
    size = len(plants)
    pi, mi, new_cost = changes(size, count)
    inputs = {
        "PLANTS": plants,
        "MARKETS": markets,
        "supply": pd.Series(supply, index=plants),
        "demand": pd.Series(demand, index=markets),
        "cost": pd.Series(cost.ravel(), index=pd.MultiIndex.from_product([plants, markets])),
        "CHANGES": list(range(1, count + 1)),
        "change_plant": {k + 1: plants[pi[k]] for k in range(count)},
        "change_market": {k + 1: markets[mi[k]] for k in range(count)},
        "change_cost": {k + 1: float(new_cost[k]) for k in range(count)},
    }
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / "resolve.vd"
        source.write_text(MODEL)
        vp.compile_model(source, source.with_suffix(".bim"))
        model = vp.load_model(source.with_suffix(".bim"))
    results = {"warm": [], "cold": []}
    for _ in range(rounds):
        for side, warm in (("warm", True), ("cold", False)):
            times = []
            for resolves in (0, count):
                start = time.perf_counter()
                vp.run(model, inputs, {"RESOLVES": resolves, "solver.warm_start": warm})
                times.append(time.perf_counter() - start)
                if model.exit_code != 0:
                    raise SystemExit(f"{side}: exit code {model.exit_code}")
            results[side].append({
                "resolve": (times[1] - times[0]) / count,
                "solver": model.find_identifier("solver_time") / count,
                "iterations": model.find_identifier("iterations") / count,
                "objective": model.find_identifier("objective"),
            })
    return results


def run_highspy(lp, size, count):
    import highspy

    pi, mi, new_cost = changes(size, count)
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("presolve", "off")  # the runtime's default
    h.passModel(lp)
    h.run()
    iterations = 0
    start = time.perf_counter()
    for k in range(count):
        h.changeColCost(int(pi[k] * size + mi[k]), float(new_cost[k]))
        h.run()
        iterations += h.getInfo().simplex_iteration_count
    elapsed = time.perf_counter() - start
    return {"resolve": elapsed / count, "iterations": iterations / count,
            "objective": h.getInfo().objective_function_value}
