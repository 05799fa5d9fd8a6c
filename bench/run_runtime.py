"""Times the runtime's side of model exchange: filling a 1,000,000-entry
real array from a list and from a dict (no write back), the write back
alone, load_model of a small and of a large BIM file, and compile into
memory (execute_model) of a small model. Not a test:
`tools/dev bench runtime`.

With --against FOLDER the same figures are measured for the module in
FOLDER (a copy of an earlier build/python) too, the two builds taking turns
in fresh processes, and the ratio of this build to that one is printed.
"""

import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

FILL = """
    model Fill;
    param N = 1000000;
    public w: array(1..N) of real;
    init from "vordapy:" w end
    """
WRITE_BACK = """
    model WriteBack;
    param N = 1000000;
    public w: array(1..N) of real;
    for i in 1..N do w[i] := i * 0.5; end
    init to "vordapy:" w end
    """
# The write back less the same model without it: the model's own loop.
LOOP_ONLY = WRITE_BACK.replace('init to "vordapy:" w end', "")
SMALL = "model Small;\npublic x: integer;\nx := 3;\n"


def large_source(statements):
    """A model of many statements, so that its BIM file is large."""
    lines = ["model Large;", "public s: real;", "public names: set of string;"]
    for i in range(statements):
        lines.append(f'if s < {i} then s := s + {i}.5; include(names, "n{i}"); end')
    return "\n".join(lines) + "\n"


def samples(function, repeat, per=1):
    """Each run's time divided by `per`, the collector off while timing."""
    times = []
    for _ in range(repeat):
        gc.collect()
        gc.disable()
        start = time.perf_counter()
        function()
        times.append((time.perf_counter() - start) / per)
        gc.enable()
    return times


def measure(repeat, n):
    import numpy as np

    import _vordapy as vp

    figures = {}
    with tempfile.TemporaryDirectory() as folder:
        def bim(name, text):
            source = Path(folder) / f"{name}.vd"
            source.write_text(text)
            vp.compile_model(str(source), str(source.with_suffix(".bim")))
            return source.with_suffix(".bim")

        fill = vp.load_model(bim("fill", FILL))
        values = (np.arange(n, dtype=np.float64) * 0.5).tolist()
        forms = {"list": values, "dict": {i + 1: v for i, v in enumerate(values)}}
        params = {"N": n}
        for name, value in forms.items():
            figures[f"fill from a {name} (ns per entry)"] = [
                t * 1e9 for t in samples(lambda: fill.run({"w": value}, params), repeat, n)]
        back = vp.load_model(bim("back", WRITE_BACK))
        loop = vp.load_model(bim("loop", LOOP_ONLY))
        loop_time = min(samples(lambda: loop.run(None, params), repeat, n))
        figures["write back (ns per entry)"] = [
            (t - loop_time) * 1e9 for t in samples(lambda: back.run(None, params), repeat, n)]

        for name, text, loads in (("small", SMALL, 2000), ("large", large_source(4000), 20)):
            path = str(bim(name, text))
            size = os.path.getsize(path)
            figures[f"load_model, {name} BIM of {size // 1024} KiB (us)"] = [
                t * 1e6 for t in samples(lambda: [vp.load_model(path) for _ in range(loads)], repeat, loads)]
        source = Path(folder) / "small.vd"
        figures["execute_model, small model (us)"] = [
            t * 1e6 for t in samples(lambda: [vp.execute_model(str(source)) for _ in range(200)], repeat, 200)]
    return figures


def run_child(python_path, repeat, n):
    env = dict(os.environ, PYTHONPATH=python_path)
    out = subprocess.run([sys.executable, __file__, "--json", "--repeat", str(repeat), "--size", str(n)],
                         env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def spread(values):
    return f"{statistics.median(values):9.1f} ({min(values):.1f}-{max(values):.1f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3, help="turns of each build with --against")
    parser.add_argument("--against", help="folder of an earlier build's module")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.json:
        print(json.dumps(measure(args.repeat, args.size)))
        return
    if not args.against:
        for name, values in measure(args.repeat, args.size).items():
            print(f"{name:45} {spread(values)}")
        return
    ours = os.environ.get("PYTHONPATH", "")
    builds = {"before": args.against, "after": ours}
    gathered = {"before": {}, "after": {}}
    for _ in range(args.rounds):
        for build, path in builds.items():
            for name, values in run_child(path, args.repeat, args.size).items():
                gathered[build].setdefault(name, []).extend(values)
    # On a shared machine the best times are the steadiest: the ratio of
    # both the medians and the bests.
    print(f"{'figure':45} {'before: median (min-max)':>28} {'after: median (min-max)':>28}  ratio median, best")
    for name, before in gathered["before"].items():
        after = gathered["after"][name]
        medians = statistics.median(after) / statistics.median(before)
        print(f"{name:45} {spread(before):>28} {spread(after):>28}  {medians:.2f}, {min(after) / min(before):.2f}")


if __name__ == "__main__":
    main()
