"""The transportation problem: ship cases from plants to markets at the
least freight cost, with the data in pandas DataFrames. Prints the
shipments, the cost and the shadow price of each market's demand."""

import tempfile
from pathlib import Path

import pandas as pd

import _vordapy as vp

SOURCE = """
model Transport version "1.0";

param FREIGHT = 90.0;          // dollars per case and thousand miles

public PLANTS: set of string;
public MARKETS: set of string;
init from "vordapy:" PLANTS, MARKETS end
public capacity: array(PLANTS) of real;
public demand: array(MARKETS) of real;
public distance: array(PLANTS, MARKETS) of real;   // thousands of miles
init from "vordapy:" capacity, demand, distance end

public ship: array(PLANTS, MARKETS) of decision;   // cases
public supply: array(PLANTS) of constraint;
public meet: array(MARKETS) of constraint;
for p in PLANTS do supply[p] := sum(m in MARKETS) ship[p, m] <= capacity[p]; end
for m in MARKETS do meet[m] := sum(p in PLANTS) ship[p, m] >= demand[m]; end

minimise sum(p in PLANTS, m in MARKETS) FREIGHT * distance[p, m] / 1000 * ship[p, m];

public price: array(MARKETS) of real;
for m in MARKETS do price[m] := meet[m].dual; end
init to "vordapy:" ship, price end
"""

plants = pd.DataFrame({"capacity": [350, 600]}, index=["seattle", "san-diego"])
markets = pd.DataFrame({"demand": [325, 300, 275]}, index=["new-york", "chicago", "topeka"])
distance = pd.DataFrame([[2.5, 1.7, 1.8], [2.5, 1.8, 1.4]], index=plants.index, columns=markets.index)

with tempfile.TemporaryDirectory() as folder:
    source = Path(folder) / "transport.vd"
    source.write_text(SOURCE)
    vp.compile_model(source)

    with vp.load_model(source.with_suffix(".bim")) as model:
        output = model.run({
            "PLANTS": list(plants.index),
            "MARKETS": list(markets.index),
            "capacity": plants["capacity"],
            "demand": markets["demand"],
            "distance": distance,
        })
        status = model.problem_status
        print(f"run {model.exec_status.name}, solution optimal: {status.is_solution_optimal}")
        print(f"freight cost: {model.objective_value:.3f} thousand dollars")

        ship = pd.Series(output["ship"])
        shipments = ship[ship > 0].rename_axis(["plant", "market"]).rename("cases")
        print(shipments.to_string())
        print("shadow price of one more case demanded:")
        print(pd.Series(output["price"], name="price").round(3).to_string())
        # The same values, read after the run as a pandas Series.
        assert model.find_identifier("ship", use_pandas=True).sum() == markets["demand"].sum()
