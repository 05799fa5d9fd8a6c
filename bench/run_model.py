"""Times Model.run and the exchange of a 1,000,000-entry real array with a
model, from each Python form and back. Not a test: `tools/dev bench model`.
"""

import argparse
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

import _vordapy as vp

EMPTY = "model Empty;\n"
ARRAY = """
    model Exchange;
    param N = 1000000;
    public w: array(1..N) of real;
    init from "vordapy:" w end
    init to "vordapy:" w end
    """


def best(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def load(folder, name, text):
    source = Path(folder) / f"{name}.vd"
    source.write_text(text)
    vp.compile_model(source, source.with_suffix(".bim"))
    return vp.load_model(source.with_suffix(".bim"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--size", type=int, default=1_000_000)
    args = parser.parse_args()
    n = args.size
    with tempfile.TemporaryDirectory() as folder:
        empty = load(folder, "empty", EMPTY)
        runs = 2000
        elapsed = best(lambda: [empty.run() for _ in range(runs)], args.repeat)
        print(f"Model.run of an empty model: {elapsed / runs * 1e6:.1f} us per run")

        model = load(folder, "exchange", ARRAY)
        values = np.arange(n, dtype=np.float64) * 0.5
        forms = {
            "dict": {i + 1: float(v) for i, v in enumerate(values)},
            "list": values.tolist(),
            "numpy": values,
            "Series": pd.Series(values, index=range(1, n + 1)),
        }
        params = {"N": n}
        for name, value in forms.items():
            t = best(lambda: model.run({"w": value}, params), args.repeat)
            print(f"fill from {name:7} and write back through a data block: {t * 1e3:8.1f} ms "
                  f"({t / n * 1e9:.0f} ns per entry)")
        model.run({"w": values}, params)
        t = best(lambda: model.find_identifier("w"), args.repeat)
        print(f"find_identifier as dict:   {t * 1e3:8.1f} ms")
        t = best(lambda: model.find_identifier("w", True), args.repeat)
        print(f"find_identifier as Series: {t * 1e3:8.1f} ms")


if __name__ == "__main__":
    main()
