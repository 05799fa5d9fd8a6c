"""Times to_binary and from_binary against pickle and msgpack on the same
inputs, in one run. Not a test: `tools/dev bench` prints the figures.

For each case: pickle.dumps of the input (of tolist() for numpy) against
to_binary, and pickle.loads of a pickle of what from_binary returns (lists
come back as int-keyed dicts) against from_binary. Ratios below 1 mean
faster than pickle."""

import argparse
import gc
import pickle
import time

import msgpack
import numpy as np

import _vordapy as vp


def best_times(functions, repeat):
    """Best time of each function, the functions taking turns so that they
    meet the same heap and machine state; the collector is off while timing,
    as timeit does, and each result is dropped outside the timed region."""
    best = [float("inf")] * len(functions)
    for _ in range(repeat):
        for position, function in enumerate(functions):
            gc.collect()
            gc.disable()
            start = time.perf_counter()
            result = function()
            elapsed = time.perf_counter() - start
            gc.enable()
            del result
            best[position] = min(best[position], elapsed)
    return best


def msgpack_ready(value):
    """msgpack has no sets or tuple keys: the closest plain equivalent."""
    if isinstance(value, (set, frozenset)):
        return list(value)
    if isinstance(value, dict) and value and isinstance(next(iter(value)), tuple):
        return [[*k, v] for k, v in value.items()]
    if isinstance(value, np.ndarray):
        return value.tolist()
    return value


def cases(scale):
    n = 1_000_000 // scale
    yield "list of floats", [i * 0.5 for i in range(n)]
    yield "dict int -> float", {i: i * 0.25 for i in range(n)}
    yield "dict (str, int) -> float", {(f"k{i % 100}", i): i * 0.5 for i in range(300_000 // scale)}
    yield "set of short strings", {f"s{i}" for i in range(200_000 // scale)}
    yield "numpy array of floats", np.arange(n, dtype=np.float64) * 0.5


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--scale", type=int, default=1, help="divide the sizes by this")
    args = parser.parse_args()

    header = f"{'case':26} {'dir':5} {'vordapy':>9} {'pickle':>9} {'msgpack':>9} {'ratio':>6}"
    print(header)
    print("-" * len(header))
    for name, value in cases(args.scale):
        data = {"x": value}
        pickled_input = value.tolist() if isinstance(value, np.ndarray) else value
        blob = vp.to_binary(data)
        decoded = vp.from_binary(blob)
        pickled_output = pickle.dumps(decoded, protocol=pickle.HIGHEST_PROTOCOL)
        packable = {"x": msgpack_ready(value)}
        packed = msgpack.packb(packable)

        write, pickle_write, pack_write = best_times(
            [lambda: vp.to_binary(data),
             lambda: pickle.dumps(pickled_input, protocol=pickle.HIGHEST_PROTOCOL),
             lambda: msgpack.packb(packable)], args.repeat)
        read, pickle_read, pack_read = best_times(
            [lambda: vp.from_binary(blob),
             lambda: pickle.loads(pickled_output),
             lambda: msgpack.unpackb(packed, strict_map_key=False)], args.repeat)

        for direction, ours, theirs, other in (("write", write, pickle_write, pack_write),
                                               ("read", read, pickle_read, pack_read)):
            print(f"{name:26} {direction:5} {ours * 1e3:7.1f}ms {theirs * 1e3:7.1f}ms {other * 1e3:7.1f}ms "
                  f"{ours / theirs:6.2f}")


if __name__ == "__main__":
    main()
