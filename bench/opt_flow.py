"""A min-cost flow on a random sparse network, stated over a compound set
of arcs from a DataFrame of arcs, against highspy's passModel from numpy
arrays: the build, from the data to the solver's start. Run through
`tools/dev bench opt` (bench/run_opt.py), which takes the turns.

- Vorda: `vp.run` of the model from a DataFrame of arcs (columns src, dst,
  cost, cap) and a Series of supplies, the model stating the variables over
  the compound set `ARCS`, a balance row per node through the slices
  `ARCS(n, *)` and `ARCS(*, n)`, and the objective, then starting the
  solver with a time limit of 0: the whole run is timed, the conversion of
  the frame included.
- highspy: passModel of an LP made from numpy arrays (making the arrays is
  not timed) and a run with a time limit of 0.
- strings: the same model with the arcs encoded as strings "i-j" (the
  workaround before compound sets), its rows found by scanning every arc
  for each node; only at small sizes, since it grows with nodes x arcs.

Both sides take the same solver settings: the solver's defaults (presolve
included, which the solver's start then runs), or with `presolve=False`
presolve off on both (`solver.presolve=false` for ours).
"""

import time

import numpy as np
import pandas as pd

MODEL = """
model Flow;
param CHECK = 0;
public NODES: set of integer;
public ARCS: set of (integer, integer);
public cost: array(ARCS) of real;
public cap: array(ARCS) of real;
public supply: array(NODES) of real;
init from "vordapy:" NODES, ARCS, cost, cap, supply end
public flow: array((i, j) in ARCS) of decision bounds(0, cap[i, j]);
public balance: array(NODES) of constraint;
for n in NODES do
  balance[n] := sum(j in ARCS(n, *)) flow[n, j] - sum(i in ARCS(*, n)) flow[i, n] = supply[n];
end
if CHECK = 0 then problem.time_limit := 0; end
minimise sum((i, j) in ARCS) cost[i, j] * flow[i, j];
"""

STRING_MODEL = """
model FlowStrings;
param CHECK = 0;
public NODES: set of integer;
public ARCS: set of string;
public tail: array(ARCS) of integer;
public head: array(ARCS) of integer;
public cost: array(ARCS) of real;
public cap: array(ARCS) of real;
public supply: array(NODES) of real;
init from "vordapy:" NODES, ARCS, tail, head, cost, cap, supply end
public flow: array(ARCS) of decision;
for a in ARCS do flow[a].ub := cap[a]; end
public balance: array(NODES) of constraint;
for n in NODES do
  balance[n] := sum(a in ARCS | tail[a] = n) flow[a] - sum(a in ARCS | head[a] = n) flow[a] = supply[n];
end
if CHECK = 0 then problem.time_limit := 0; end
minimise sum(a in ARCS) cost[a] * flow[a];
"""


def network(nodes, arcs, seed=11):
    """A random network: a cycle through every node (so every node has an
    arc in and out) and random distinct arcs up to `arcs`, no loops; costs,
    capacities, and supplies that add up to 0."""
    rng = np.random.default_rng(seed)
    ring = np.arange(nodes, dtype=np.int64)
    src = [ring]
    dst = [(ring + 1) % nodes]
    codes = set((src[0] * nodes + dst[0]).tolist())
    wanted = arcs - nodes
    while wanted > 0:
        s = rng.integers(0, nodes, 2 * wanted)
        d = rng.integers(0, nodes, 2 * wanted)
        fresh = []
        for code in (s * nodes + d).tolist():
            if code // nodes != code % nodes and code not in codes:
                codes.add(code)
                fresh.append(code)
                if len(fresh) == wanted:
                    break
        fresh = np.array(fresh, dtype=np.int64)
        src.append(fresh // nodes)
        dst.append(fresh % nodes)
        wanted -= len(fresh)
    src, dst = np.concatenate(src), np.concatenate(dst)
    frame = pd.DataFrame({"src": src, "dst": dst, "cost": rng.uniform(1, 20, arcs),
                          "cap": rng.uniform(20, 100, arcs)})
    supply = rng.integers(-10, 11, nodes).astype(float)
    supply[0] -= supply.sum()
    return frame, pd.Series(supply, index=np.arange(nodes))


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def build_highspy(frame, supply, check, presolve=True):
    import highspy

    arcs, nodes = len(frame), len(supply)
    src = frame["src"].to_numpy(np.int32)
    dst = frame["dst"].to_numpy(np.int32)
    lp = highspy.HighsLp()
    lp.num_col_ = arcs
    lp.num_row_ = nodes
    lp.col_cost_ = frame["cost"].to_numpy()
    lp.col_lower_ = np.zeros(arcs)
    lp.col_upper_ = frame["cap"].to_numpy()
    lp.row_lower_ = supply.to_numpy()
    lp.row_upper_ = supply.to_numpy()
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_ = np.arange(0, 2 * arcs + 1, 2, dtype=np.int32)
    rows = np.empty(2 * arcs, dtype=np.int32)
    rows[0::2] = src
    rows[1::2] = dst
    lp.a_matrix_.index_ = rows
    values = np.empty(2 * arcs)
    values[0::2] = 1.0
    values[1::2] = -1.0
    lp.a_matrix_.value_ = values
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    if not presolve:
        h.setOptionValue("presolve", "off")
    if not check:
        h.setOptionValue("time_limit", 0.0)
    elapsed, _ = timed(lambda: (h.passModel(lp), h.run()))
    return elapsed, (h.getInfo().objective_function_value if check else None)


def build_vorda(frame, supply, check, strings=False, presolve=True):
    import vordapy as vp
    from pathlib import Path
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / "flow.vd"
        source.write_text(STRING_MODEL if strings else MODEL)
        vp.compile_model(source, source.with_suffix(".bim"))
        model = vp.load_model(source.with_suffix(".bim"))
    if strings:
        def inputs():
            # The workaround's data: a string per arc, its ends in arrays.
            names = [f"{s}-{d}" for s, d in zip(frame["src"].tolist(), frame["dst"].tolist())]
            return {"NODES": supply.index, "ARCS": names,
                    "tail": pd.Series(frame["src"].to_numpy(), index=names),
                    "head": pd.Series(frame["dst"].to_numpy(), index=names),
                    "cost": pd.Series(frame["cost"].to_numpy(), index=names),
                    "cap": pd.Series(frame["cap"].to_numpy(), index=names), "supply": supply}
    else:
        def inputs():
            # What a user writes: the key columns for the set, the value
            # columns as Series over them.
            keyed = frame.set_index(["src", "dst"])
            return {"NODES": supply.index, "ARCS": frame[["src", "dst"]], "cost": keyed["cost"],
                    "cap": keyed["cap"], "supply": supply}
    parameters = {"CHECK": int(check)} if presolve else {"CHECK": int(check), "solver.presolve": False}
    elapsed, _ = timed(lambda: vp.run(model, inputs(), parameters))
    if model.exit_code != 0:
        raise SystemExit(f"exit code {model.exit_code}")
    return elapsed, (model.objective_value if check else None)
