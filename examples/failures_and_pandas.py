"""The package's loud failures and pandas forms: a model compiled from text,
a failed run explained, arrays of three dimensions filled from a long
DataFrame and read back as a named Series."""

import pandas as pd

import vordapy as vp

SOURCE = """
model Transport version "1.0";
public plants: set of string;
public markets: set of string;
public weeks: range = 1..2;
init from "vordapy:" plants, markets end
public shipped: array(plants, markets, weeks) of real default 0;
public rate: real;
init from "vordapy:" shipped, rate end
public cost: real;
for p in plants do
  for m in markets do
    for w in weeks do cost := cost + shipped[p, m, w] * rate; end
  end
end
writeln("total shipped cost: ", cost);
init to "vordapy:" cost end
"""

shipments = pd.DataFrame({
    "plants": ["north", "north", "south"],
    "markets": ["city", "port", "city"],
    "weeks": [1, 2, 2],
    "shipped": [10.0, 4.0, 7.5],        # the value column, named after the data label
})
sets = {"plants": ["north", "south"], "markets": ["city", "port"]}

with vp.from_source(SOURCE, name="transport") as model:
    try:
        vp.run(model, {**sets, "shipped": shipments})            # rate is missing
    except vp.RunError as failure:
        print("run failed:", [(f.label, f.reason) for f in failure.input_failures])

    output = vp.run(model, {**sets, "shipped": shipments, "rate": 2.0})
    print("cost:", output["cost"])
    shipped = vp.series(model, "shipped", ["plants", "markets", "weeks"])
    print(shipped[shipped > 0].to_string())

try:
    vp.from_source("public x: integer;\nx := \"text\";\n", name="broken")
except vp.CompileError as failure:
    print("compile failed:", [str(d) for d in failure.diagnostics])
