"""The benchmark's workloads in Python, each in a function (locals, as a
Python programmer would write a hot loop).

Usage: python3 python_loops.py WORKLOAD  (numeric, array or while); prints
the seconds the loop took and its result, the interpreter's start-up not
counted.
"""

import sys
import time


def numeric_loop(n):
    s = 0
    for i in range(1, n + 1):
        s += (i % 7) ** 2 % 7
    return s


def array_fill_sum(n):
    a = [[0.0] * n for _ in range(n)]
    for i in range(1, n + 1):
        for j in range(1, n + 1):
            a[i - 1][j - 1] = float(i + j)
    s = 0.0
    for i in range(1, n + 1):
        for j in range(1, n + 1):
            s += a[i - 1][j - 1]
    return s


def counting_while(n):
    i = 0
    while i < n:
        i += 1
    return i


WORKLOADS = {
    "numeric": (numeric_loop, 10_000_000),
    "array": (array_fill_sum, 1000),
    "while": (counting_while, 10_000_000),
}


def main():
    fn, n = WORKLOADS[sys.argv[1]]
    t0 = time.perf_counter()
    result = fn(n)
    t1 = time.perf_counter()
    print(f"{t1 - t0:.6f} {int(result)}")


if __name__ == "__main__":
    main()
