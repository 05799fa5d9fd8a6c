"""Builds and solves optimisation problems side by side in one run: as a
Vorda model fed from pandas, and directly through highspy's passModel from
prepared numpy arrays, with the same solver settings. Not a test:
`tools/dev bench opt`. Cases (`--case`; `all`, the default, runs every one):
`transport`, transportation LPs of SIZE supplies x SIZE demands (SIZE^2
arcs; 300 and 1000, or `--size`); `facility`, the capacitated
facility-location MIP of bench/opt_facility.py (a MIP is solved without
presolve, restarts and the feasibility jump heuristic by the runtime, so
highspy's side is given the same three options; an LP takes the solver's defaults on both sides);
`flow`, the min-cost flow over a compound set of bench/opt_flow.py;
`resolve`, the re-solves after one cost change each of bench/opt_resolve.py.

Each side runs in a child process of its own, so that its peak memory is
its own; the sides take turns within a round (`--rounds`), and the ratios
are ours / highspy's within a round. Stages timed:
- Vorda: hand the data over (a run that only reads it); build the problem
  and hand it to the solver (a run that also makes the variables, states
  the constraints and solves with a time limit of 0, less the first run);
  solve (a run to the optimum, less the second); read the solution back as
  a pandas Series (find_identifier);
- highspy: passModel from ready arrays (making the arrays is not timed) and
  a run with a time limit of 0; on a second instance, passModel and the run
  to the optimum, less the first (end to end counts the second instance
  only); read the solution back as a pandas Series.
"""

import argparse
import json
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))

import numpy as np
import pandas as pd

import opt_facility

# STAGE 1 reads the data; 2 also states the problem and hands it to the
# solver (a solve with no time to run); 3 also solves it.
MODEL = """
model Transport;
param STAGE = 3;
public PLANTS: set of string;
public MARKETS: set of string;
public supply: array(PLANTS) of real;
public demand: array(MARKETS) of real;
public cost: array(PLANTS, MARKETS) of real;
init from "vordapy:" PLANTS, MARKETS, supply, demand, cost end
if STAGE = 1 then exit(0); end
public ship: array(PLANTS, MARKETS) of decision;
public limit: array(PLANTS) of constraint;
public need: array(MARKETS) of constraint;
for i in PLANTS do
  limit[i] := sum(j in MARKETS) ship[i, j] <= supply[i];
end
for j in MARKETS do
  need[j] := sum(i in PLANTS) ship[i, j] >= demand[j];
end
if STAGE = 2 then problem.time_limit := 0; end
minimise sum(i in PLANTS, j in MARKETS) cost[i, j] * ship[i, j];
"""

def data(size, seed=7):
    """Supplies, demands and costs of a balanced-enough transportation
    problem, as numpy arrays and as the pandas forms a user would have."""
    rng = np.random.default_rng(seed)
    supply = rng.uniform(50, 150, size)
    demand = rng.uniform(40, 100, size)
    cost = rng.uniform(1, 20, (size, size))
    plants = [f"p{i}" for i in range(size)]
    markets = [f"m{j}" for j in range(size)]
    return supply, demand, cost, plants, markets


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def transport_lp(highspy, size):
    """The transportation LP for passModel, and the index of its columns."""
    supply, demand, cost, plants, markets = data(size)
    m = n = size
    lp = highspy.HighsLp()
    lp.num_col_ = m * n
    lp.num_row_ = m + n
    lp.col_cost_ = cost.ravel()
    lp.col_lower_ = np.zeros(m * n)
    lp.col_upper_ = np.full(m * n, highspy.kHighsInf)
    lp.row_lower_ = np.concatenate([np.full(m, -highspy.kHighsInf), demand])
    lp.row_upper_ = np.concatenate([supply, np.full(n, highspy.kHighsInf)])
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_ = np.arange(0, 2 * m * n + 1, 2, dtype=np.int32)
    rows = np.empty(2 * m * n, dtype=np.int32)
    rows[0::2] = np.repeat(np.arange(m, dtype=np.int32), n)
    rows[1::2] = m + np.tile(np.arange(n, dtype=np.int32), m)
    lp.a_matrix_.index_ = rows
    lp.a_matrix_.value_ = np.ones(2 * m * n)
    return lp, pd.MultiIndex.from_product([plants, markets]), 0


def run_highspy(case, size):
    import highspy

    base = peak_rss_mb()
    if case == "facility":
        lp, index, first = opt_facility.highspy_model(highspy)
    else:
        lp, index, first = transport_lp(highspy, size)

    def instance():
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        if case == "facility":  # what the runtime sets for a MIP
            h.setOptionValue("presolve", "off")
            h.setOptionValue("mip_allow_restart", False)
            h.setOptionValue("mip_heuristic_run_feasibility_jump", False)
        return h

    starting = instance()
    starting.setOptionValue("time_limit", 0.0)
    t_build, _ = timed(lambda: (starting.passModel(lp), starting.run()))
    del starting
    # The second instance is passed the problem and solved, timed as our
    # stage 3 is: the solve is what that takes beyond the build.
    h = instance()
    t_full, _ = timed(lambda: (h.passModel(lp), h.run()))
    t_solve = t_full - t_build
    t_read, series = timed(lambda: pd.Series(np.asarray(h.getSolution().col_value)[first:], index=index))
    objective = h.getInfo().objective_function_value
    return {"handover": 0.0, "build": t_build, "solve": t_solve, "read": t_read,
            "objective": objective, "memory": peak_rss_mb() - base, "shipped": float(series.sum())}


def run_vorda(case, size):
    import vordapy as vp

    if case == "facility":
        inputs, text = opt_facility.vorda_inputs(), opt_facility.MODEL
    else:
        supply, demand, cost, plants, markets = data(size)
        inputs = {
            "PLANTS": plants,
            "MARKETS": markets,
            "supply": pd.Series(supply, index=plants),
            "demand": pd.Series(demand, index=markets),
            "cost": pd.Series(cost.ravel(), index=pd.MultiIndex.from_product([plants, markets])),
        }
        text = MODEL
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / "model.vd"
        source.write_text(text)
        vp.compile_model(source, source.with_suffix(".bim"))
        model = vp.load_model(source.with_suffix(".bim"))
    base = peak_rss_mb()
    stages = []
    for stage in (1, 2, 3):
        # vp.run converts the MultiIndex Series as a user's run would.
        elapsed, _ = timed(lambda: vp.run(model, inputs, {"STAGE": stage}))
        if model.exit_code != 0:
            raise SystemExit(f"stage {stage}: exit code {model.exit_code}")
        stages.append(elapsed)
    t_read, series = timed(lambda: model.find_identifier("ship", True))
    return {"handover": stages[0], "build": stages[1] - stages[0], "solve": stages[2] - stages[1],
            "read": t_read, "objective": model.objective_value, "memory": peak_rss_mb() - base,
            "shipped": float(series.sum())}


def child(side, case, size):
    result = (run_vorda if side == "vorda" else run_highspy)(case, size)
    print(json.dumps(result))


def flow_child(side, nodes, arcs, check, presolve):
    """One build of the flow (the side alone in this process): its time,
    objective when solved, and peak memory over the data made."""
    import opt_flow

    frame, supply = opt_flow.network(nodes, arcs)
    base = peak_rss_mb()
    if side == "flow-highspy":
        elapsed, objective = opt_flow.build_highspy(frame, supply, check, presolve)
    else:
        elapsed, objective = opt_flow.build_vorda(frame, supply, check, strings=side == "flow-strings",
                                                  presolve=presolve)
    print(json.dumps({"build": elapsed, "objective": objective, "memory": peak_rss_mb() - base}))


def measure_flow(side, nodes, arcs, presolve, check=False):
    command = [sys.executable, __file__, "--child", side, "--nodes", str(nodes), "--arcs", str(arcs),
               "--presolve", presolve]
    out = subprocess.run(command + (["--check"] if check else []), check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def spread(values):
    values = sorted(values)
    return f"{statistics.median(values):.2f} ({values[0]:.2f}-{values[-1]:.2f})"


def run_flow(args):
    """Rounds of the flow build at 10^5 and 10^6 arcs (or --arcs), each side
    in a child of its own, the sides taking turns; ratios within a round."""
    small, large = args.arcs // 10, args.arcs
    # The optimum agrees on a small network first (solved to the end).
    check = {side: measure_flow(side, 1000, 10000, args.presolve, check=True)["objective"]
             for side in ("flow", "flow-highspy", "flow-strings")}
    if max(check.values()) - min(check.values()) > 1e-6 * max(1.0, abs(check["flow-highspy"])):
        raise SystemExit(f"objectives differ: {check}")
    print(f"min-cost flow, {args.nodes} nodes, presolve {args.presolve} on both sides; objective of the 1,000-node check {check['flow']:.6f} on every side")
    times = {(side, arcs): [] for side in ("flow", "flow-highspy") for arcs in (small, large)}
    memory = {key: [] for key in times}
    for _ in range(args.rounds):
        for arcs in (small, large):
            for side in ("flow", "flow-highspy"):
                result = measure_flow(side, args.nodes, arcs, args.presolve)
                times[side, arcs].append(result["build"])
                memory[side, arcs].append(result["memory"])
    print(f"build, medians of {args.rounds} rounds (lowest-highest)")
    print(f"{'arcs':>9} {'vordapy':>10} {'highspy':>10} {'ratio':>18} {'memory MB':>12} {'ratio':>6}")
    for arcs in (small, large):
        ours, theirs = times["flow", arcs], times["flow-highspy", arcs]
        ratios = [a / b for a, b in zip(ours, theirs)]
        ours_mb = statistics.median(memory["flow", arcs])
        theirs_mb = statistics.median(memory["flow-highspy", arcs])
        print(f"{arcs:9d} {statistics.median(ours):9.3f}s {statistics.median(theirs):9.3f}s {spread(ratios):>18} "
              f"{ours_mb:5.0f} /{theirs_mb:5.0f} {ours_mb / max(theirs_mb, 1):6.2f}")
    for side in ("flow", "flow-highspy"):
        growth = [b / a for a, b in zip(times[side, small], times[side, large])]
        print(f"{side:12} time at {large} / at {small} arcs: {spread(growth)}")
    # The string-encoded workaround scans every arc for each node's row: it
    # grows with nodes x arcs, so it runs at small sizes only, beside the
    # compound set at the same sizes.
    print("string-encoded arcs (rows by scanning the arcs) against the compound set, one run each")
    for nodes, arcs in ((300, 3000), (1000, 10000)):
        strings = measure_flow("flow-strings", nodes, arcs, args.presolve)
        compound = measure_flow("flow", nodes, arcs, args.presolve)
        print(f"{nodes:6d} nodes {arcs:7d} arcs: strings {strings['build']:7.3f}s, compound set "
              f"{compound['build']:7.3f}s ({strings['build'] / compound['build']:.0f}x)")


def run_resolve(args):
    """Re-solves after one cost change each, warm against cold, in this
    process (opt_resolve.py), and highspy's on one instance."""
    import highspy
    import opt_resolve

    size = args.resolve_size
    data_ = data(size)
    vorda = opt_resolve.run_vorda(data_, args.resolves, args.rounds)
    theirs = opt_resolve.run_highspy(transport_lp(highspy, size)[0], size, args.resolves)
    objectives = [r["objective"] for side in vorda.values() for r in side] + [theirs["objective"]]
    if max(objectives) - min(objectives) > 1e-6 * max(1.0, abs(theirs["objective"])):
        raise SystemExit(f"objectives after the re-solves differ: {objectives}")
    print(f"{args.resolves} re-solves of the {size} x {size} transportation LP after one cost change each; "
          f"objective at the end {theirs['objective']:.6f} on every side")
    print(f"medians of {args.rounds} rounds (lowest-highest), per re-solve")
    warm, cold = vorda["warm"], vorda["cold"]
    ratios = [c["resolve"] / w["resolve"] for w, c in zip(warm, cold)]
    for name, side in (("warm", warm), ("cold", cold)):
        print(f"{name:5} {spread([r['resolve'] * 1000 for r in side]):>22} ms, of it the solver's run "
              f"{statistics.median(r['solver'] for r in side) * 1000:7.2f} ms, "
              f"{statistics.median(r['iterations'] for r in side):7.1f} iterations")
    print(f"cold / warm {spread(ratios)}")
    print(f"highspy changeColCost + run on one instance: {theirs['resolve'] * 1000:.2f} ms, "
          f"{theirs['iterations']:.1f} iterations; warm / highspy "
          f"{statistics.median(r['resolve'] for r in warm) / theirs['resolve']:.2f}")


def measure(side, case, size):
    command = [sys.executable, __file__, "--child", side, "--case", case, "--size", str(size)]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


STAGES = ("handover", "build", "solve", "read")


def run_side_by_side(case, size, rounds):
    """Rounds of one problem on both sides, taking turns; medians and the
    spread of the ratios within a round."""
    results = {"vorda": [], "highspy": []}
    for _ in range(rounds):
        for side in results:
            results[side].append(measure(side, case, size))
    for ours, theirs in zip(results["vorda"], results["highspy"]):
        if abs(ours["objective"] - theirs["objective"]) > 1e-6 * max(1.0, abs(theirs["objective"])):
            raise SystemExit(f"objectives differ: {ours['objective']} against {theirs['objective']}")
        ours["end to end"] = sum(ours[s] for s in STAGES)
        theirs["end to end"] = sum(theirs[s] for s in STAGES)
    title = ("facility-location MIP, " + f"{opt_facility.SITES} sites x {opt_facility.CUSTOMERS} customers"
             if case == "facility" else f"transportation LP, {size} x {size} arcs")
    print(f"{title}; objective {results['vorda'][0]['objective']:.6f}; medians of {rounds} rounds (lowest-highest)")
    print(f"{'stage':10} {'vordapy':>10} {'highspy':>10} {'ratio':>18}")
    for stage in STAGES + ("end to end", "memory"):
        ours = [r[stage] for r in results["vorda"]]
        theirs = [r[stage] for r in results["highspy"]]
        unit = "MB" if stage == "memory" else "s"
        ratio = spread([a / max(b, 1e-9) for a, b in zip(ours, theirs)]) if statistics.median(theirs) else ""
        print(f"{stage:10} {statistics.median(ours):9.3f}{unit} {statistics.median(theirs):9.3f}{unit} {ratio:>18}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--size", type=int, help="transport: one size (default 300 and 1000)")
    parser.add_argument("--case", choices=["transport", "facility", "flow", "resolve", "all"], default="all")
    parser.add_argument("--resolves", type=int, default=100, help="resolve: re-solves per run")
    parser.add_argument("--resolve-size", type=int, default=300, help="resolve: supplies and demands")
    parser.add_argument("--nodes", type=int, default=10_000, help="flow: nodes")
    parser.add_argument("--arcs", type=int, default=1_000_000, help="flow: arcs of the larger network (the smaller has a tenth)")
    parser.add_argument("--presolve", choices=["default", "off"], default="default",
                        help="flow: the solver's presolve on both sides (its default, or off)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of each case")
    parser.add_argument("--check", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--child", choices=["vorda", "highspy", "flow", "flow-highspy", "flow-strings"])
    args = parser.parse_args()
    if args.child in ("flow", "flow-highspy", "flow-strings"):
        flow_child(args.child, args.nodes, args.arcs, args.check, args.presolve == "default")
        return
    if args.child:
        child(args.child, args.case, args.size)
        return
    if args.case in ("transport", "all"):
        for size in [args.size] if args.size else [300, 1000]:
            run_side_by_side("transport", size, args.rounds)
    if args.case in ("facility", "all"):
        run_side_by_side("facility", 0, args.rounds)
    if args.case in ("flow", "all"):
        run_flow(args)
    if args.case in ("resolve", "all"):
        run_resolve(args)


if __name__ == "__main__":
    main()
