"""Times Model.run and the exchange of a 1,000,000-entry real array with a
model, from each Python form and back. Not a test: `tools/dev bench model`.
"""

import argparse
import statistics
import tempfile
import time
from array import array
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
GRID = """
    model Grid;
    param N = 1000;
    public ROWS: set of string;
    public c: array(ROWS, 1..N) of real;
    init from "vordapy:" ROWS, c end
    init to "vordapy:" c end
    """


GRID_FILL = """
    model GridFill;
    param N = 1000;
    public ROWS: set of string;
    public c: array(ROWS, 1..N) of real;
    init from "vordapy:" ROWS, c end
    """
FILL = """
    model Fill;
    param N = 1000000;
    public w: array(1..N) of real;
    init from "vordapy:" w end
    """


def summing_model(name, default):
    """A one-dimensional input array of N reals, every entry read ROUNDS
    times; with `default` its declaration has one, so that the runtime
    keeps no account of the entries given."""
    fill = " default 0" if default else ""
    return f"""
    model {name};
    param N = 1000000;
    param ROUNDS = 0;
    public w: array(1..N) of real{fill};
    public s: real;
    init from "vordapy:" w end
    for r in 1..ROUNDS do for i in 1..N do s := s + w[i]; end end
    """


def labels_model(name, writes_back):
    """A one-dimensional array over a set of strings, read from Python and,
    where `writes_back`, written back."""
    write = 'init to "vordapy:" w end' if writes_back else ""
    return f"""
    model {name};
    public S: set of string;
    public w: array(S) of real;
    init from "vordapy:" S, w end
    {write}
    """


def best(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def paired(first, second, rounds):
    """Per-round times of two functions taking turns, and the median, lowest
    and highest ratio first / second of the rounds."""
    pairs = []
    for _ in range(rounds):
        times = []
        for function in (first, second):
            start = time.perf_counter()
            function()
            times.append(time.perf_counter() - start)
        pairs.append(times)
    ratios = [a / b for a, b in pairs]
    return ([a for a, _ in pairs], [b for _, b in pairs],
            (statistics.median(ratios), min(ratios), max(ratios)))


def load(folder, name, text):
    source = Path(folder) / f"{name}.vd"
    source.write_text(text)
    vp.compile_model(source, source.with_suffix(".bim"))
    return vp.load_model(source.with_suffix(".bim"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--side", type=int, default=1000, help="rows and columns of the 2-D case")
    parser.add_argument("--labels", type=int, default=300_000, help="strings of the 1-D labelled case")
    parser.add_argument("--package-conversion", action="store_true",
                        help="hand the 2-D Series over as vordapy.to_model_data converts it (a dict)")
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

        # Side by side, taking turns: a Series against the dict of the same
        # entries, filling the array and reading it back.
        def report(what, pair, other="dict"):
            series, plain, (median, low, high) = pair
            print(f"{what:34} {statistics.median(series) * 1e3:8.1f} ms vs {other} "
                  f"{statistics.median(plain) * 1e3:8.1f} ms: {median:.2f}x ({low:.2f}-{high:.2f})")

        filling = load(folder, "fill", FILL)
        report("fill from a Series / from a dict",
               paired(lambda: filling.run({"w": forms["Series"]}, params),
                      lambda: filling.run({"w": forms["dict"]}, params), args.repeat))
        report("find_identifier Series / dict",
               paired(lambda: model.find_identifier("w", True),
                      lambda: model.find_identifier("w"), args.repeat))
        # Building the same dict from prepared parts (integers from a range,
        # floats made from an array.array), as the goal states it.
        parts = array("d", values)

        def build():
            return dict(zip(range(1, n + 1), parts))

        report("fill from a Series / building it",
               paired(lambda: filling.run({"w": forms["Series"]}, params), build, args.repeat), "building")
        report("find_identifier Series / building",
               paired(lambda: model.find_identifier("w", True), build, args.repeat), "building")

        completeness(folder, args, report, forms)
        grid(folder, args, report)
        labelled(folder, args, report)


def completeness(folder, args, report, forms):
    """The check that an input array was given every entry, side by side
    with the same array declared with a default (which the runtime does not
    check): filling it from numpy (the cheapest form, where the check weighs
    most) and from a dict, and reading every entry of the complete array
    ten times (the check costs reads nothing then)."""
    n = args.size
    checked = load(folder, "checked", summing_model("Checked", default=False))
    unchecked = load(folder, "unchecked", summing_model("Unchecked", default=True))
    print(f"completeness check of a {n}-entry input array (checked / with a default), {args.repeat} rounds:")
    for name in ("numpy", "dict"):
        value = {"w": forms[name]}
        report(f"fill from {name}, checked / default",
               paired(lambda: checked.run(value, {"N": n}), lambda: unchecked.run(value, {"N": n}), args.repeat),
               "default")
    value = {"w": forms["numpy"]}
    reads = {"N": n, "ROUNDS": 10}
    report("fill and 10 reads of each, checked / default",
           paired(lambda: checked.run(value, reads), lambda: unchecked.run(value, reads), args.repeat), "default")
    for model in (checked, unchecked):
        assert model.exec_status == vp.ExecStatus.OK and model.find_identifier("s") == 10 * float(sum(forms["list"]))


def grid(folder, args, report):
    """A SIDE x SIDE array indexed by (string, integer), filled from and read
    back as a Series with a MultiIndex, side by side with the dict of the
    same entries and with the same values as a flat numpy array into a
    one-dimensional array (and its Series back)."""
    side = args.side
    model = load(folder, "grid", GRID)
    rows = [f"r{i}" for i in range(side)]
    values = np.arange(side * side, dtype=np.float64) * 0.25
    series = pd.Series(values, index=pd.MultiIndex.from_product([rows, range(1, side + 1)]))
    entries = dict(zip(series.index.tolist(), series.tolist()))
    params = {"N": side}
    def handed(data):
        return data

    if args.package_conversion:  # the route before the module took such a Series
        import vordapy

        handed = vordapy.to_model_data
    filling, flat_filling = load(folder, "grid_fill", GRID_FILL), load(folder, "flat_fill", FILL)
    flat = load(folder, "exchange", ARRAY)
    flat_params = {"N": side * side}
    print(f"2-D {side} x {side} array (string, integer), taking turns, {args.repeat} rounds:")
    report("fill from a Series / from a dict",
           paired(lambda: filling.run(handed({"ROWS": rows, "c": series}), params),
                  lambda: filling.run({"ROWS": rows, "c": entries}, params), args.repeat))
    report("fill from a Series / numpy 1-D",
           paired(lambda: filling.run(handed({"ROWS": rows, "c": series}), params),
                  lambda: flat_filling.run({"w": values}, flat_params), args.repeat), "numpy")
    model.run({"ROWS": rows, "c": entries}, params)
    flat.run({"w": values}, flat_params)
    report("find_identifier Series / dict",
           paired(lambda: model.find_identifier("c", True), lambda: model.find_identifier("c"), args.repeat))
    report("find_identifier Series / 1-D Series",
           paired(lambda: model.find_identifier("c", True), lambda: flat.find_identifier("w", True), args.repeat),
           "1-D Series")


def labelled(folder, args, report):
    """A one-dimensional array over a set of LABELS strings: the set and the
    array filled from a list and a dict, or from a list and a Series with
    the strings as its index, and read back."""
    count = args.labels
    model = load(folder, "labels", labels_model("Labels", writes_back=True))
    filling = load(folder, "labels_fill", labels_model("LabelsFill", writes_back=False))
    names = [f"product-{i}" for i in range(count)]
    values = np.arange(count, dtype=np.float64) * 0.5
    series = pd.Series(values, index=names)
    entries = dict(zip(names, values.tolist()))
    print(f"1-D array over {count} strings, taking turns, {args.repeat} rounds:")
    t = best(lambda: filling.run({"S": names, "w": entries}), args.repeat)
    print(f"fill the set and the array from a dict: {t * 1e3:8.1f} ms ({t / count * 1e9:.0f} ns per label)")
    report("fill from a Series / from a dict",
           paired(lambda: filling.run({"S": names, "w": series}), lambda: filling.run({"S": names, "w": entries}),
                  args.repeat))
    model.run({"S": names, "w": entries})
    report("find_identifier Series / dict",
           paired(lambda: model.find_identifier("w", True), lambda: model.find_identifier("w"), args.repeat))


if __name__ == "__main__":
    main()
