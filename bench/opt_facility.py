"""A capacitated facility-location MIP for bench/run_opt.py: SITES sites,
each with a fixed cost of opening and a capacity, serving CUSTOMERS
customers at the distance between them. The Vorda model and highspy's LP
hold the same columns and rows in the same order (the open decisions, then
the shipments site by site; the demand rows, then the capacity rows), so
that both searches take the same path."""

import numpy as np
import pandas as pd

SITES, CUSTOMERS = 50, 200

# STAGE as in run_opt.MODEL: 1 reads the data, 2 also hands the problem to
# the solver (no time to run), 3 solves it.
MODEL = """
model Facility;
param STAGE = 3;
public SITES: set of string;
public CUSTOMERS: set of string;
public fixed: array(SITES) of real;
public capacity: array(SITES) of real;
public demand: array(CUSTOMERS) of real;
public cost: array(SITES, CUSTOMERS) of real;
init from "vordapy:" SITES, CUSTOMERS, fixed, capacity, demand, cost end
if STAGE = 1 then exit(0); end
public open: array(SITES) of decision binary;
public ship: array(SITES, CUSTOMERS) of decision;
public serve: array(CUSTOMERS) of constraint;
public room: array(SITES) of constraint;
for j in CUSTOMERS do
  serve[j] := sum(i in SITES) ship[i, j] >= demand[j];
end
for i in SITES do
  room[i] := sum(j in CUSTOMERS) ship[i, j] - capacity[i] * open[i] <= 0;
end
if STAGE = 2 then problem.time_limit := 0; end
minimise sum(i in SITES) fixed[i] * open[i] + sum(i in SITES, j in CUSTOMERS) cost[i, j] * ship[i, j];
"""


def data(m=SITES, n=CUSTOMERS, seed=3):
    rng = np.random.default_rng(seed)
    demand = rng.uniform(10, 50, n)
    capacity = rng.uniform(200, 600, m)
    fixed = rng.uniform(500, 1500, m)
    sx, sy, cx, cy = (rng.uniform(0, 100, k) for k in (m, m, n, n))
    cost = np.hypot(sx[:, None] - cx[None, :], sy[:, None] - cy[None, :])
    sites = [f"s{i}" for i in range(m)]
    customers = [f"c{j}" for j in range(n)]
    return fixed, capacity, demand, cost, sites, customers


def vorda_inputs():
    fixed, capacity, demand, cost, sites, customers = data()
    return {
        "SITES": sites,
        "CUSTOMERS": customers,
        "fixed": pd.Series(fixed, index=sites),
        "capacity": pd.Series(capacity, index=sites),
        "demand": pd.Series(demand, index=customers),
        "cost": pd.Series(cost.ravel(), index=pd.MultiIndex.from_product([sites, customers])),
    }


def highspy_model(highspy):
    """The LP with integrality for passModel, and the index of the shipments
    (the columns after the open decisions) for the read back."""
    fixed, capacity, demand, cost, sites, customers = data()
    m, n = len(sites), len(customers)
    inf = highspy.kHighsInf
    lp = highspy.HighsLp()
    lp.num_col_ = m + m * n
    lp.num_row_ = n + m
    lp.col_cost_ = np.concatenate([fixed, cost.ravel()])
    lp.col_lower_ = np.zeros(m + m * n)
    lp.col_upper_ = np.concatenate([np.ones(m), np.full(m * n, inf)])
    lp.row_lower_ = np.concatenate([demand, np.full(m, -inf)])
    lp.row_upper_ = np.concatenate([np.full(n, inf), np.zeros(m)])
    # open[i]: -capacity[i] in room[i]; ship[i, j]: 1 in serve[j] and room[i].
    starts = np.concatenate([np.arange(m + 1), m + 2 * np.arange(1, m * n + 1)]).astype(np.int32)
    ship_rows = np.empty(2 * m * n, dtype=np.int32)
    ship_rows[0::2] = np.tile(np.arange(n, dtype=np.int32), m)
    ship_rows[1::2] = n + np.repeat(np.arange(m, dtype=np.int32), n)
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_ = starts
    lp.a_matrix_.index_ = np.concatenate([n + np.arange(m, dtype=np.int32), ship_rows])
    lp.a_matrix_.value_ = np.concatenate([-capacity, np.ones(2 * m * n)])
    lp.integrality_ = [highspy.HighsVarType.kInteger] * m + [highspy.HighsVarType.kContinuous] * (m * n)
    return lp, pd.MultiIndex.from_product([sites, customers]), m
