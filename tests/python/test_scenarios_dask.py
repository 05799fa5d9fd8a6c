"""vp.run_scenarios on Dask clusters: a LocalCluster of two worker
processes, and a scheduler and two workers started from the command line
on the loopback address, one of which is killed during the batch."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import vordapy as vp

distributed = pytest.importorskip("distributed")

SQUARE = """
param K = 1;
param PAUSE = 0;
public r: integer;
sleep(PAUSE);
r := 100 div K;
writeln("K=", K);
init to "vordapy:" r end
"""


def square_scenarios(count, pause=0):
    return [{"params": {"K": k, "PAUSE": pause}} for k in range(1, count + 1)]


def worker_models(client):
    """Each worker's loaded models: digest -> model number (new at each load)."""
    return client.run(lambda: sys.modules["vordapy._scenario_dask"].loaded_models())


@pytest.fixture
def local_client(third_party_children):
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1", dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def test_a_local_cluster_gives_every_result_in_order(local_client):
    scenarios = square_scenarios(60)
    scenarios[6] = {"params": {"K": 0}}  # divides by zero
    results = vp.run_scenarios(SQUARE, scenarios, client=local_client)
    assert [r.index for r in results] == list(range(60))
    assert [r.output.get("r") for r in results] == [100 // k if k != 7 else None for k in range(1, 61)]
    assert results[6].exec_status == vp.ExecStatus.MATHERR and "division by zero" in str(results[6].error)
    assert results[6].error.__notes__ == ["scenario 6"]
    assert results[10].printed == "K=11\n"

    with pytest.raises(vp.ScenariosFailed) as raised:
        vp.run_scenarios(SQUARE, scenarios, client=local_client, batch_size=7, check=True)
    assert [type(e) for e in raised.value.exceptions] == [vp.RunError]
    assert sum(r.ok for r in raised.value.results) == 59


def test_each_worker_process_loads_the_model_once(local_client, tmp_path):
    bim = vp.compile(_source(tmp_path, SQUARE + "// loaded once\n"))
    vp.run_scenarios(bim, square_scenarios(40), client=local_client, batch_size=2)
    first = worker_models(local_client)
    digests = {digest for models in first.values() for digest in models}
    assert len(first) == 2 and all(len(models) == len(digests) for models in first.values())
    results = vp.run_scenarios(bim.read_bytes(), square_scenarios(40), client=local_client, batch_size=2)
    assert all(r.ok for r in results)
    assert worker_models(local_client) == first  # the same loaded instances: no load for the second batch


def _source(folder, text):
    path = folder / "square.vd"
    path.write_text(text)
    return path


class CommandLineCluster:
    """A scheduler and workers started as `dask` commands on 127.0.0.1, on
    ports the system picks; every process is ended at teardown."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.scheduler_file = folder / "scheduler.json"

    def start(self, *arguments):
        """`dask ARGUMENTS...`, run by this interpreter, its output in a log file."""
        log = open(self.folder / f"{arguments[0]}-{len(self.processes)}.log", "w")
        process = subprocess.Popen([sys.executable, "-m", "dask", *arguments], stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.processes.append(process)
        return process

    def start_scheduler(self):
        self.start("scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                   "--scheduler-file", str(self.scheduler_file))
        deadline = time.monotonic() + 60
        while not self.scheduler_file.exists():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.05)

    def start_worker(self):
        return self.start("worker", "--scheduler-file", str(self.scheduler_file), "--host", "127.0.0.1",
                          "--nthreads", "1", "--no-nanny", "--no-dashboard")

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
        for process in self.processes:
            process.wait(timeout=30)


@pytest.fixture
def command_line_cluster(tmp_path, request, third_party_children):
    cluster = CommandLineCluster(tmp_path)
    request.addfinalizer(cluster.stop)
    cluster.start_scheduler()
    workers = [cluster.start_worker(), cluster.start_worker()]
    client = distributed.Client(scheduler_file=str(cluster.scheduler_file), timeout=60)
    request.addfinalizer(client.close)
    client.wait_for_workers(2, timeout=60)
    return client, workers


def test_a_killed_worker_has_its_scenarios_run_elsewhere(command_line_cluster):
    client, workers = command_line_cluster
    victim = workers[0]
    address_of = {pid: address for address, pid in client.run(os.getpid).items()}
    victim_address = address_of[victim.pid]
    outcome = {}

    def batch():
        outcome["results"] = vp.run_scenarios(SQUARE, square_scenarios(40, pause=40), client=client, batch_size=2)

    runner = threading.Thread(target=batch)
    runner.start()
    try:
        deadline = time.monotonic() + 60
        while not client.processing().get(victim_address):
            assert time.monotonic() < deadline, "the victim never got a batch"
            time.sleep(0.02)
        victim.send_signal(signal.SIGKILL)
        victim.wait(timeout=30)
    finally:
        runner.join(120)
    assert not runner.is_alive()
    results = outcome["results"]
    assert [r.key for r in results] == list(range(40))
    assert all(r.ok for r in results), [r.error for r in results if not r.ok]
    assert [r.output["r"] for r in results] == [100 // k for k in range(1, 41)]
    assert [r.printed for r in results] == [f"K={k}\n" for k in range(1, 41)]
    assert victim_address not in client.scheduler_info()["workers"]
