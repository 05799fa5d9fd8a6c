"""Times to_binary and from_binary against pickle (highest protocol) and
against Python building the same objects, in one run. Not a test:
`tools/dev bench` prints the figures.

For each case, every round times each function once, the functions taking
turns; a ratio is ours / theirs within one round, and the figures are the
median over the rounds with the lowest and highest ratio as the spread.

- write: to_binary({"x": input}) against pickle.dumps of the input (of
  tolist() for numpy);
- read: from_binary against pickle.loads of a pickle of what from_binary
  returns (lists come back as int-keyed dicts), and against `build`: Python
  making the same result from prepared parts (numbers from an array.array,
  integers from a range, strings decoded from their bytes, shared strings
  taken from a list), which creates every object the reader creates.
msgpack is shown for comparison where it has the shapes."""

import argparse
import gc
import pickle
import statistics
import time
from array import array

import msgpack
import numpy as np

import _vordapy as vp


def round_times(functions, rounds):
    """Per-round times of each function, the functions taking turns so that
    they meet the same heap and machine state; the collector is off while
    timing, as timeit does, and each result is dropped outside the timed
    region."""
    times = [[] for _ in functions]
    for _ in range(rounds):
        for position, function in enumerate(functions):
            gc.collect()
            gc.disable()
            start = time.perf_counter()
            result = function()
            elapsed = time.perf_counter() - start
            gc.enable()
            del result
            times[position].append(elapsed)
    return times


def ratio_spread(ours, theirs):
    """Median, lowest and highest of the per-round ratios."""
    ratios = [a / b for a, b in zip(ours, theirs)]
    return statistics.median(ratios), min(ratios), max(ratios)


def msgpack_ready(value):
    """msgpack has no sets or tuple keys: the closest plain equivalent, or
    None where it has no equivalent worth timing."""
    if isinstance(value, (set, frozenset)):
        return list(value)
    if isinstance(value, dict) and value and isinstance(next(iter(value)), tuple):
        return [[*k, v] for k, v in value.items()]
    if isinstance(value, np.ndarray):
        return value.tolist()
    return value


def utf8_parts(strings):
    return [s.encode() for s in strings]


def cases(scale):
    """(name, value of the entry "x" or the whole dict, builder of what
    from_binary returns, whole) for each case."""
    n = 1_000_000 // scale
    floats = [i * 0.5 for i in range(n)]
    float_parts = array("d", floats)
    yield ("1M floats in a list", floats,
           lambda: {"x": dict(zip(range(1, n + 1), float_parts))}, False)
    quarters = array("d", (i * 0.25 for i in range(n)))
    yield ("1M int-keyed reals", {i: i * 0.25 for i in range(n)},
           lambda: {"x": dict(zip(range(n), quarters))}, False)

    m = 300_000 // scale
    names = [f"k{j}" for j in range(1000)]
    shared = [names[i % 1000] for i in range(m)]
    reals = array("d", (i * 0.5 for i in range(m)))
    yield ("300k (str, int) shared", {(shared[i], i): reals[i] for i in range(m)},
           lambda: {"x": dict(zip(zip(shared, range(m)), reals))}, False)
    distinct = utf8_parts(f"key{i}" for i in range(m))
    yield ("300k (str, int) distinct", {(distinct[i].decode(), i): reals[i] for i in range(m)},
           lambda: {"x": dict(zip(zip(map(bytes.decode, distinct), range(m)), reals))}, False)

    s = 200_000 // scale
    set_parts = utf8_parts(f"s{i}" for i in range(s))
    yield ("200k strings in a set", {p.decode() for p in set_parts},
           lambda: {"x": set(map(bytes.decode, set_parts))}, False)

    yield ("1M numpy floats", np.arange(n, dtype=np.float64) * 0.5,
           lambda: {"x": dict(zip(range(1, n + 1), float_parts))}, False)

    d = 100_000 // scale
    labels = utf8_parts(f"e{i}" for i in range(d))
    lows = array("d", (i * 0.5 for i in range(d)))
    highs = array("d", (i * 0.5 + 1 for i in range(d)))
    yield ("100k small dicts", {labels[i].decode(): {"lo": lows[i], "hi": highs[i]} for i in range(d)},
           lambda: {name: {"lo": lo, "hi": hi} for name, lo, hi in zip(map(bytes.decode, labels), lows, highs)},
           True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--scale", type=int, default=1, help="divide the sizes by this")
    args = parser.parse_args()

    header = (f"{'case':26} {'dir':5} {'vordapy':>9} {'pickle':>9} {'build':>9} {'msgpack':>9} "
              f"{'/pickle (spread)':>19} {'/build (spread)':>19}")
    print(header)
    print("-" * len(header))
    for name, value, build, whole in cases(args.scale):
        data = value if whole else {"x": value}
        pickled_input = value.tolist() if isinstance(value, np.ndarray) else value
        blob = vp.to_binary(data)
        decoded = vp.from_binary(blob)
        assert decoded == build(), name
        pickled_output = pickle.dumps(decoded, protocol=pickle.HIGHEST_PROTOCOL)
        packable = msgpack_ready(value) if whole else {"x": msgpack_ready(value)}
        packed = msgpack.packb(packable)

        write, pickle_write, pack_write = round_times(
            [lambda: vp.to_binary(data),
             lambda: pickle.dumps(pickled_input, protocol=pickle.HIGHEST_PROTOCOL),
             lambda: msgpack.packb(packable)], args.rounds)
        read, pickle_read, build_read, pack_read = round_times(
            [lambda: vp.from_binary(blob),
             lambda: pickle.loads(pickled_output),
             build,
             lambda: msgpack.unpackb(packed, strict_map_key=False)], args.rounds)

        def ms(times):
            return f"{statistics.median(times) * 1e3:7.1f}ms"

        def spread(ours, theirs):
            median, low, high = ratio_spread(ours, theirs)
            return f"{median:5.2f} ({low:4.2f}-{high:4.2f})"

        print(f"{name:26} write {ms(write)} {ms(pickle_write)} {'':9} {ms(pack_write)} "
              f"{spread(write, pickle_write):>19}")
        print(f"{'':26} read  {ms(read)} {ms(pickle_read)} {ms(build_read)} {ms(pack_read)} "
              f"{spread(read, pickle_read):>19} {spread(read, build_read):>19}")


if __name__ == "__main__":
    main()
