"""vp.run_scenarios on Dask clusters: a LocalCluster of two worker
processes, and schedulers and workers started from the command line on the
loopback address: one of whose workers is killed during the batch, and one
shared by the tests of faults (what cannot travel, clients, the workers'
model plugins and cache), of results as they arrive, of time limits and of
Dask's own options."""

import concurrent.futures
import hashlib
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import vordapy as vp

from shared_models import SCENARIO as SQUARE

distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")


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


# The faults and forms below share one command-line cluster: a scheduler
# and two single-threaded worker processes on 127.0.0.1.


@pytest.fixture(scope="module")
def cluster(tmp_path_factory, request):
    options = os.environ.get("ASAN_OPTIONS")  # as third_party_children, for the whole module
    if options is not None:
        os.environ["ASAN_OPTIONS"] = options + ":detect_leaks=0"
        request.addfinalizer(lambda: os.environ.__setitem__("ASAN_OPTIONS", options))
    processes = CommandLineCluster(tmp_path_factory.mktemp("cluster"))
    request.addfinalizer(processes.stop)
    processes.start_scheduler()
    processes.start_worker()
    processes.start_worker()
    client = distributed.Client(scheduler_file=str(processes.scheduler_file), timeout=60, set_as_default=False)
    request.addfinalizer(client.close)
    client.wait_for_workers(2, timeout=60)
    processes.client = client
    return processes


@pytest.fixture
def client(cluster):
    return cluster.client


def offered_models(client):
    """Each worker's model digests that plugins of calls under way brought."""

    def offered():
        module = sys.modules.get("vordapy._scenario_dask")  # imported with the first plugin
        return [] if module is None else sorted(module._models._offered)

    return client.run(offered)


def eventually(condition, seconds=30):
    """Whether ``condition()`` holds within ``seconds``."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def test_an_exception_that_cannot_be_rebuilt_fails_only_its_own_scenario(client):
    class TwoArguments(Exception):  # defined here, so that it travels by value
        def __init__(self, first, second):
            super().__init__(f"{first} and {second}")

    class Unprintable:
        def __str__(self):
            raise TwoArguments("no", "text")

    scenarios = square_scenarios(6)
    scenarios[2] = {"params": {"K": Unprintable()}}
    results = vp.run_scenarios(SQUARE, scenarios, client=client, batch_size=6)  # one batch
    assert [r.ok for r in results] == [True, True, False, True, True, True]
    error = results[2].error
    assert type(error) is vp.RemoteError and error.__notes__ == ["scenario 2"]
    assert error.type_name.endswith("TwoArguments") and error.message == "no and text"
    assert "in __str__" in error.traceback and "TwoArguments: no and text" in error.traceback


def test_a_scenario_that_cannot_be_pickled_fails_alone(client):
    scenarios = square_scenarios(5)
    scenarios[3] = {"params": {"K": 4}, "data": {"S": (n for n in range(3))}}
    results = vp.run_scenarios(SQUARE, scenarios, client=client, batch_size=5)
    assert [r.ok for r in results] == [True, True, True, False, True]
    error = results[3].error
    assert type(error) is TypeError and error.__notes__ == ["scenario 3"]
    assert str(error).startswith("scenario 3 cannot be sent to another process: its part ['data']['S'] = <generator")


def test_the_given_client_is_used_with_another_one_as_default(cluster, client):
    results = vp.run_scenarios(SQUARE, square_scenarios(12), client=client, batch_size=1)  # made with set_as_default=False
    assert [r.output["r"] for r in results] == [100 // k for k in range(1, 13)]
    with distributed.Client(scheduler_file=str(cluster.scheduler_file), timeout=60) as other:
        assert distributed.default_client() is other
        results = vp.run_scenarios(SQUARE, square_scenarios(12), client=client, batch_size=1)
    assert [r.output["r"] for r in results] == [100 // k for k in range(1, 13)]


def test_bytes_that_are_no_model_are_refused_before_they_travel(client):
    with pytest.raises(RuntimeError):
        vp.run_scenarios(b"garbage", [{}] * 5, client=client)
    assert offered_models(client) == {address: [] for address in client.scheduler_info()["workers"]}


def test_a_worker_that_joins_during_a_second_call_gets_its_model(cluster, client):
    bim = compile_text(cluster.folder, "param SHARED = 0;\n" + SQUARE)
    digest = hashlib.sha256(bim).hexdigest()
    before = set(client.scheduler_info()["workers"])
    outcome = {}
    second = threading.Thread(target=lambda: outcome.setdefault(
        "results", vp.run_scenarios(bim, square_scenarios(60, pause=300), client=client, batch_size=1)))
    second.start()
    joined = None
    try:
        # ends first (its batches go before the second's), while the second runs
        vp.run_scenarios(bim, square_scenarios(4), client=client, priority=10)
        assert second.is_alive()
        joined = cluster.start_worker()
        client.wait_for_workers(3, timeout=60)
        (newcomer,) = set(client.scheduler_info()["workers"]) - before
        # the newcomer sets the plugins up just after the scheduler has it
        assert eventually(lambda: offered_models(client)[newcomer] == [digest]) or not second.is_alive()
    finally:
        second.join(120)
        if joined is not None:
            joined.kill()
            joined.wait(30)
            assert eventually(lambda: set(client.scheduler_info()["workers"]) == before)
    assert all(r.ok for r in outcome["results"])
    assert all(digests == [] for digests in offered_models(client).values())  # every call took its bytes back


def compile_text(folder, text):
    """The BIM bytes of a source text."""
    return vp.compile(_source(folder, text)).read_bytes()


def test_workers_keep_the_models_they_use_most_recently_within_their_budget(cluster, client):
    # Three different BIM files; the worker's cache is judged by their digests
    # only, since batches of earlier tests may still bring other models.
    models = [compile_text(cluster.folder, f"param TAG{n} = 0;\n" + SQUARE) for n in range(3)]
    digests = [hashlib.sha256(model).hexdigest() for model in models]
    worker = sorted(client.scheduler_info()["workers"])[0]

    def run_each_model():
        for model in models:
            assert all(r.ok for r in vp.run_scenarios(model, square_scenarios(4), client=client, workers=[worker]))
        kept = worker_models(client)[worker]
        return {digest: kept[digest] for digest in digests if digest in kept}

    try:
        client.run(lambda: dask.config.set({"vordapy.model-cache-bytes": 1}), workers=[worker])
        last = run_each_model()
        assert list(last) == digests[-1:]  # only the model used last stays
        client.run(lambda: dask.config.set({"vordapy.model-cache-bytes": "1 GiB"}), workers=[worker])
        every = run_each_model()
        assert list(every) == digests
        assert every[digests[-1]] == last[digests[-1]]  # the one kept was not loaded again
    finally:
        client.run(lambda: dask.config.refresh())


def test_results_arrive_from_the_cluster_in_completion_order(client):
    # two worker threads: the first runs scenario 0, the second 1 and then 2
    scenarios = [{"params": {"K": 1, "PAUSE": 2500}}, {"params": {"K": 2}}, {"params": {"K": 3, "PAUSE": 1000}}]
    results = list(vp.iter_scenarios(SQUARE, scenarios, client=client, batch_size=1))
    assert [r.index for r in results] == [1, 2, 0]
    assert [r.output["r"] for r in results] == [50, 33, 100]


def test_futures_from_the_cluster(client):
    futures = vp.submit_scenarios(SQUARE, square_scenarios(10), client=client, batch_size=3)
    arrived = [f.result() for f in concurrent.futures.as_completed(futures, timeout=60)]
    assert sorted(r.index for r in arrived) == list(range(10))
    assert futures.results().to_frame()["r"].tolist() == [100 // k for k in range(1, 11)]


def test_a_runaway_scenario_on_the_cluster_is_stopped_at_its_time_limit(client):
    scenarios = square_scenarios(6)
    scenarios[1] = {"params": {"K": 2, "PAUSE": 60000}}
    results = vp.run_scenarios(SQUARE, scenarios, client=client, timeout=1.0, batch_size=2)
    assert [r.ok for r in results] == [True, False, True, True, True, True]
    assert results[1].timed_out and results[1].exec_status == vp.ExecStatus.STOP
    assert str(results[1].error) == "the scenario's run was stopped at its time limit of 1 s"
    assert results[0].output["r"] == 100 and results[2].output["r"] == 33


def test_dask_options_reach_the_batches(cluster, client):
    first, second = sorted(client.scheduler_info()["workers"])
    model = compile_text(cluster.folder, "param ON_ONE_WORKER = 0;\n" + SQUARE)
    results = vp.run_scenarios(model, square_scenarios(8), client=client, batch_size=1, workers=[first],
                               priority=10, retries=0)
    assert all(r.ok for r in results)
    loaded = worker_models(client)
    digest = hashlib.sha256(model).hexdigest()
    assert digest in loaded[first] and digest not in loaded[second]  # only the chosen worker ran it
    # no worker has the resource: nothing runs, and the deadline ends the call
    began = time.monotonic()
    results = vp.run_scenarios(SQUARE, square_scenarios(3), client=client, resources={"LICENCE": 1}, deadline=1.0)
    assert time.monotonic() - began < 30
    assert all(r.timed_out and r.exec_status is None for r in results)
    assert str(results[0].error) == "the scenario's result did not arrive before the call's deadline"
