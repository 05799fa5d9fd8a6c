"""Quick start: compile a Vorda model, run it with data from pandas, and
read the results it computed."""

import tempfile
from pathlib import Path

import pandas as pd

import _vordapy as vp

SOURCE = """
model Shop version "1.0";

param MARKUP = 1.25;

public items: set of string;
init from "vordapy:" items end

public cost: array(items) of real;
public sold: array(items) of integer;
init from "vordapy:" cost, sold end

public price: array(items) of real;
public revenue: real;
for i in items do
  price[i] := round(cost[i] * MARKUP * 100) / 100;
  revenue := revenue + price[i] * sold[i];
end
writeln("Shop: priced ", size(items), " items");
init to "vordapy:" price, revenue end
"""

stock = pd.DataFrame(
    {"cost": [0.40, 0.55, 2.10], "sold": [120, 80, 15]},
    index=["apple", "pear", "melon"],
)

with tempfile.TemporaryDirectory() as folder:
    source = Path(folder) / "shop.vd"
    source.write_text(SOURCE)
    vp.compile_model(source)  # writes shop.bim next to the source

    with vp.load_model(source.with_suffix(".bim")) as model:
        print(f"loaded model {model.name!r}, version {model.version}")
        output = model.run(
            {"items": list(stock.index), "cost": stock["cost"], "sold": stock["sold"]},
            {"MARKUP": 1.5},
        )
        print(f"run ended with {model.exec_status.name}, exit code {model.exit_code}")
        prices = pd.Series(output["price"], name="price")
        print(pd.concat([stock, prices], axis=1).to_string())
        print(f"revenue: {output['revenue']:.2f}")
        print("price as a Series:", model.find_identifier("price", use_pandas=True).to_dict())

blob = vp.to_binary(output)
print(f"output as Vorda binary data: {len(blob)} bytes, read back equal: {vp.from_binary(blob) == output}")
