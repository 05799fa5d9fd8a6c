"""Times vp.run_scenarios on a compute-bound model of about 10 ms a run:
threads of the calling process against a loop of runs, a two-worker local
Dask cluster against two threads, and concurrent.futures'
ProcessPoolExecutor with the model loaded once in each process. Then a
short model (about 0.2 ms a run), where the Python work around each run
counts: threads and run_scenarios(processes=N) against a loop of runs and
against ProcessPoolExecutor of the same count, in the same run. Not a
test: `tools/dev bench scenarios`.
"""

import argparse
import concurrent.futures
import os
import statistics
import tempfile
import time
from pathlib import Path

import vordapy as vp

# A loop of integer arithmetic that never waits: each run keeps one core busy.
BUSY = """
param N = 1000;
param K = 1;
private t = 0;
public r: integer;
for k in 1..N do t := (t * 31 + k * K) mod 7919; end
r := t;
init to "vordapy:" r end
"""


def scenarios(count, rounds):
    return [{"params": {"N": rounds, "K": k}} for k in range(1, count + 1)]


def loop_of_runs(model, batch):
    for scenario in batch:
        vp.run(model, params=scenario["params"], check=False)


def rounds_for(model, milliseconds):
    """The loop length that makes one run take about `milliseconds`."""
    rounds = 100_000
    while True:
        elapsed = seconds(lambda: vp.run(model, params={"N": rounds}))
        if elapsed > 0.05:
            return max(1, round(rounds * milliseconds / 1000 / elapsed))
        rounds *= 4


def seconds(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def timed(function, repeat):
    return [seconds(function) for _ in range(repeat)]


def figure(times):
    return f"{statistics.median(times):7.2f} s (min {min(times):.2f}, max {max(times):.2f})"


# ProcessPoolExecutor: each process loads the model once, in its initializer.
_process_model = None


def _load_in_process(bim):
    global _process_model
    _process_model = vp.load(bim)


def _run_in_process(params):
    vp.run(_process_model, params=params, check=False)
    return _process_model.exit_code


def process_pool(bim, batch, workers):
    with concurrent.futures.ProcessPoolExecutor(workers, initializer=_load_in_process, initargs=(str(bim),)) as pool:
        chunk = max(1, len(batch) // (workers * 4))
        list(pool.map(_run_in_process, [s["params"] for s in batch], chunksize=chunk))


def short_model(bim, args):
    """A short model: efficiency (speed-up over the loop / workers) of
    threads, of run_scenarios(processes=N) and of a ProcessPoolExecutor."""
    with vp.load(bim) as model:
        rounds = rounds_for(model, args.short_ms)
        batch = scenarios(args.short_scenarios, rounds)
        one = statistics.median(timed(lambda: vp.run(model, params=batch[0]["params"]), 50))
        print(f"\nshort model: {args.short_scenarios} scenarios, one run {one * 1e3:.3f} ms (N={rounds}), "
              f"{args.repeat} times each: median (min, max)")
        base = statistics.median(timed(lambda: loop_of_runs(model, batch), args.repeat))
        print(f"loop of runs        {base:7.2f} s")
        for count in (1, 2, 4, 8):
            times = timed(lambda: vp.run_scenarios(model, batch, threads=count), args.repeat)
            print(f"threads {count:2}          {figure(times)}  efficiency {base / statistics.median(times) / count:4.2f}")
    for count in (2, 4, 8):
        ours = timed(lambda: vp.run_scenarios(bim, batch, processes=count), args.repeat)
        theirs = timed(lambda: process_pool(bim, batch, count), args.repeat)
        print(f"processes={count}         {figure(ours)}  efficiency {base / statistics.median(ours) / count:4.2f}")
        print(f"process pool {count:2}     {figure(theirs)}  efficiency {base / statistics.median(theirs) / count:4.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--scenarios", type=int, default=1000)
    parser.add_argument("--ms", type=float, default=10.0, help="the time of one run")
    parser.add_argument("--short-scenarios", type=int, default=20000)
    parser.add_argument("--short-ms", type=float, default=0.2, help="the time of one run of the short model")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-dask", action="store_true")
    parser.add_argument("--only-short", action="store_true", help="time only the short model")
    args = parser.parse_args()
    cores = os.process_cpu_count()
    print(f"cores: {cores}, load average before: {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / "busy.vd"
        source.write_text(BUSY)
        bim = vp.compile(source)
        if not args.only_short:
            compute_bound(bim, args, cores)
        short_model(bim, args)
    print(f"load average after: {os.getloadavg()[0]:.1f}")


def compute_bound(bim, args, cores):
    """The model of about 10 ms: threads, process pools and a local Dask cluster."""
    with vp.load(bim) as model:
        rounds = rounds_for(model, args.ms)
        batch = scenarios(args.scenarios, rounds)
        one = statistics.median(timed(lambda: vp.run(model, params=batch[0]["params"]), 20))
        print(f"{args.scenarios} scenarios, one run {one * 1e3:.1f} ms (N={rounds}), {args.repeat} times each: median (min, max)")
        sequential = timed(lambda: loop_of_runs(model, batch), args.repeat)
        base = statistics.median(sequential)
        print(f"loop of runs        {figure(sequential)}")
        counts = sorted({1, 2, 4, 8, cores})
        threaded = {}
        for count in counts:
            threaded[count] = timed(lambda: vp.run_scenarios(model, batch, threads=count), args.repeat)
            speedup = base / statistics.median(threaded[count])
            print(f"threads {count:2}          {figure(threaded[count])}  speed-up {speedup:5.2f} "
                  f"(goal {0.8 * min(count, cores):.1f})")
    for workers in sorted({2, cores}):
        times = timed(lambda: process_pool(bim, batch, workers), args.repeat)
        print(f"process pool {workers:2}     {figure(times)}  per scenario "
              f"{(statistics.median(times) - statistics.median(threaded.get(workers, times))) / len(batch) * 1e3:+.2f} ms "
              f"against {workers} threads")
    if not args.no_dask:
        from dask.distributed import Client, LocalCluster

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            vp.run_scenarios(bim, batch[:8], client=client)  # workers load the model
            times = timed(lambda: vp.run_scenarios(bim, batch, client=client), args.repeat)
            overhead = (statistics.median(times) - statistics.median(threaded[2])) / len(batch)
            print(f"dask, 2 workers     {figure(times)}  per scenario {overhead * 1e3:+.2f} ms against 2 threads")
            small = timed(lambda: vp.run_scenarios(bim, batch, client=client, batch_size=1), args.repeat)
            overhead = (statistics.median(small) - statistics.median(threaded[2])) / len(batch)
            print(f"dask, batches of 1  {figure(small)}  per scenario {overhead * 1e3:+.2f} ms against 2 threads")


if __name__ == "__main__":
    main()
