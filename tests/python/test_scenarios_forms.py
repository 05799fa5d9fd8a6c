"""vp.run_scenarios in threads and in worker processes: results as they
arrive (iter_scenarios), futures (submit_scenarios), time limits and the
call's deadline, and what cannot travel to a process."""

import concurrent.futures
import multiprocessing
import pickle
import threading
import time

import pytest

import vordapy as vp

from shared_models import SCENARIO as SLEEPY


# Worker processes import the package's third-party stacks as well.
pytestmark = pytest.mark.usefixtures("third_party_children")

BACKENDS = [pytest.param({"threads": 3}, id="threads"), pytest.param({"processes": 3}, id="processes")]


@pytest.fixture
def sleepy(compile_source):
    return compile_source(SLEEPY, name="sleepy")


def paused(*pauses):
    """A scenario per pause (milliseconds), K counting from 1."""
    return [{"params": {"K": k, "PAUSE": pause}} for k, pause in enumerate(pauses, start=1)]


def no_scenario_threads_or_processes_left():
    threads = [t.name for t in threading.enumerate() if t.name.startswith("vordapy-scenario-") and t.name[-1].isdigit()]
    return threads == [] and multiprocessing.active_children() == []


class TwoArguments(Exception):
    """Pickles as its message alone, and cannot be rebuilt from it."""

    def __init__(self, first, second):
        super().__init__(f"{first} and {second}")


class Unprintable:
    """A parameter value whose text cannot be made."""

    def __str__(self):
        raise TwoArguments("no", "text")


def summary(result):
    error = result.error
    return (result.index, result.key, result.exec_status, result.exit_code, result.output, result.messages,
            result.printed, type(error), str(error), getattr(error, "__notes__", None), result.timed_out)


def test_processes_give_what_threads_give(sleepy):
    scenarios = paused(*[0] * 30)
    scenarios[6] = {"params": {"K": 0}}  # divides by zero
    scenarios[9] = 42  # no mapping
    scenarios[11] = {"parameters": {"K": 1}}  # no such key
    threads = vp.run_scenarios(sleepy, scenarios, threads=3)
    processes = vp.run_scenarios(sleepy, scenarios, processes=2, batch_size=4)
    assert [summary(r) for r in processes] == [summary(r) for r in threads]
    assert [r.ok for r in processes].count(False) == 3 and processes[10].printed == "K=11\n"
    assert no_scenario_threads_or_processes_left()


@pytest.mark.parametrize("backend", BACKENDS)
def test_results_arrive_in_completion_order(sleepy, backend):
    results = list(vp.iter_scenarios(sleepy, paused(2500, 0, 1000), **backend))
    assert [r.index for r in results] == [1, 2, 0] == [r.key for r in results]
    assert [r.output["r"] for r in results] == [50, 33, 100]


def test_results_as_they_arrive_know_their_rows(sleepy):
    import pandas as pd

    frame = pd.DataFrame({"K": [1, 2, 4], "PAUSE": [900, 0, 400]}, index=pd.Index(["a", "b", "c"], name="case"))
    results = list(vp.iter_scenarios(sleepy, frame, threads=3))
    assert [(r.key, r.index, r.output["r"]) for r in results] == [("b", 1, 50), ("c", 2, 25), ("a", 0, 100)]


@pytest.mark.parametrize("backend", BACKENDS)
def test_leaving_the_iteration_stops_the_runs(sleepy, backend):
    arriving = vp.iter_scenarios(sleepy, paused(0, 60000, 60000, 60000, 60000, 60000), **backend)
    try:
        first = next(arriving)
        began = time.monotonic()
    finally:
        arriving.close()
    assert first.index == 0 and first.ok
    assert time.monotonic() - began < 10  # stopped, not waited for
    assert no_scenario_threads_or_processes_left()


def test_an_iteration_left_or_never_begun_stops_the_runs(sleepy):
    with vp.iter_scenarios(sleepy, paused(0, 60000, 60000), threads=3) as arriving:
        assert next(arriving).index == 0
    assert no_scenario_threads_or_processes_left()
    never = vp.iter_scenarios(sleepy, paused(60000, 60000), threads=2)
    time.sleep(0.2)
    began = time.monotonic()
    del never
    assert time.monotonic() - began < 10 and no_scenario_threads_or_processes_left()


@pytest.mark.parametrize("backend", BACKENDS)
def test_futures_come_back_at_once_and_hold_each_result(sleepy, backend):
    futures = vp.submit_scenarios(sleepy, paused(2000, 0, 0, 0), **backend)
    try:
        assert len(futures) == 4 and all(isinstance(f, concurrent.futures.Future) for f in futures)
        assert not futures[0].done()
        arrived = [f.result() for f in concurrent.futures.as_completed(futures, timeout=60)]
        assert arrived[-1].index == 0 and sorted(r.index for r in arrived) == [0, 1, 2, 3]
        assert [f.result().index for f in futures] == [0, 1, 2, 3]
        results = futures.results(timeout=60)
        assert isinstance(results, vp.ScenarioResults)
        assert results.to_frame()["r"].tolist() == [100, 50, 33, 25]
    finally:
        futures.cancel()


def test_a_cancelled_future_keeps_its_scenario_from_running(sleepy):
    futures = vp.submit_scenarios(sleepy, paused(800, 0, 0), threads=1)
    assert futures[2].cancel()
    assert futures[1].result(timeout=60).ok and futures[0].result().ok
    assert futures[2].cancelled()
    futures.cancel()
    assert no_scenario_threads_or_processes_left()


@pytest.mark.parametrize("backend", BACKENDS)
def test_cancelling_the_futures_stops_the_runs(sleepy, backend):
    futures = vp.submit_scenarios(sleepy, paused(60000, 60000, 60000), **backend)
    time.sleep(0.3)
    began = time.monotonic()
    futures.cancel()
    assert time.monotonic() - began < 10
    assert all(f.done() for f in futures)
    assert not any(f.result().ok for f in futures if not f.cancelled())
    assert no_scenario_threads_or_processes_left()


@pytest.mark.parametrize("backend", BACKENDS)
def test_a_runaway_scenario_is_stopped_at_its_time_limit(sleepy, backend):
    began = time.monotonic()
    results = vp.run_scenarios(sleepy, paused(0, 60000, 0, 0, 0, 0), timeout=1.0, **backend)
    assert time.monotonic() - began < 30
    assert [r.ok for r in results] == [True, False, True, True, True, True]
    assert [r.timed_out for r in results] == [False, True, False, False, False, False]
    stopped = results[1]
    assert stopped.exec_status == vp.ExecStatus.STOP and type(stopped.error) is TimeoutError
    assert str(stopped.error) == "the scenario's run was stopped at its time limit of 1 s"
    assert stopped.error.__notes__ == ["scenario 1"]
    assert [r.output["r"] for r in results if r.ok] == [100, 33, 25, 20, 16]


@pytest.mark.parametrize("backend", [pytest.param({"threads": 2, "deadline": 1.0}, id="threads"),
                                     # time for the processes to start on a slow machine
                                     pytest.param({"processes": 2, "batch_size": 1, "deadline": 4.0}, id="processes")])
def test_the_deadline_stops_the_runs_and_starts_no_other(sleepy, backend):
    began = time.monotonic()
    results = vp.run_scenarios(sleepy, paused(60000, 60000, 0, 0), **backend)
    assert time.monotonic() - began < 30
    assert all(r.timed_out and type(r.error) is TimeoutError for r in results)
    assert [str(r.error) for r in results] == ["the scenario's run was stopped at the call's deadline"] * 2 + [
        "the scenario did not start before the call's deadline"] * 2
    assert [r.exec_status for r in results] == [vp.ExecStatus.STOP] * 2 + [None] * 2


def test_an_exception_that_cannot_be_rebuilt_travels_as_its_text(sleepy):
    scenarios = [{"params": {"K": 1}}, {"params": {"K": Unprintable()}}, {"params": {"K": 2}}]
    in_threads = vp.run_scenarios(sleepy, scenarios, threads=2)
    assert type(in_threads[1].error) is TwoArguments

    results = vp.run_scenarios(sleepy, scenarios, processes=2, batch_size=3)  # one batch
    assert [r.ok for r in results] == [True, False, True]
    error = results[1].error
    assert type(error) is vp.RemoteError
    assert (error.type_name, error.message) == (f"{__name__}.TwoArguments", "no and text")
    assert str(error) == f"{__name__}.TwoArguments: no and text"
    assert "in __str__" in error.traceback and "TwoArguments: no and text\n" in error.traceback
    assert error.__notes__ == ["scenario 1"]
    again = pickle.loads(pickle.dumps(error))
    assert (again.type_name, again.message, again.traceback, again.__notes__) == (
        error.type_name, error.message, error.traceback, error.__notes__)


def test_a_scenario_that_cannot_be_pickled_fails_alone(sleepy):
    scenarios = [{"params": {"K": 1}}, {"params": {"K": 3}, "data": {"rows": (n for n in range(3))}}, {"params": {"K": 2}}]
    results = vp.run_scenarios(sleepy, scenarios, processes=2)
    assert [r.ok for r in results] == [True, False, True]
    error = results[1].error
    assert type(error) is TypeError and error.__notes__ == ["scenario 1"]
    assert str(error).startswith("scenario 1 cannot be sent to another process: its part ['data']['rows'] = <generator")
    assert "cannot pickle 'generator' object" in str(error)


def test_shared_data_that_cannot_be_pickled_is_refused_before_any_run(sleepy):
    with pytest.raises(TypeError, match=r"the shared data cannot be sent to another process: its part \['lock'\]"):
        vp.run_scenarios(sleepy, paused(0), data={"lock": threading.Lock()}, processes=2)
    assert no_scenario_threads_or_processes_left()


def test_processes_check_the_model_before_they_start():
    with pytest.raises(RuntimeError):
        vp.run_scenarios(b"garbage", [{}] * 5, processes=2)
    assert no_scenario_threads_or_processes_left()


LOOPING = """
public weights: array(1..3) of integer;
init from "vordapy:" weights end
public total: integer;
for k in 1..100000 do total := total + 1; end
init to "vordapy:" total end
"""


@pytest.mark.parametrize("backend", BACKENDS)
def test_strict_runs_stop_at_missing_input_and_keep_their_messages(compile_source, backend):
    bim = compile_source(LOOPING, name="looping")
    scenarios = [{"data": {"weights": {1: 1, 2: 2, 3: 3}}}, {}] * 4
    strict = vp.run_scenarios(bim, scenarios, strict=True, **backend)
    lenient = vp.run_scenarios(bim, scenarios, **backend)
    for results in (strict, lenient):
        assert [r.ok for r in results] == [True, False] * 4
        assert all(r.messages == [] and r.output == {"total": 100000} for r in results[0::2])
        assert all(any("input 'weights'" in line for line in r.messages) for r in results[1::2])
    assert {r.exec_status for r in strict[1::2]} == {vp.ExecStatus.STOP}
    assert {r.exec_status for r in lenient[1::2]} == {vp.ExecStatus.OK}
    assert all(r.output == {"total": 100000} for r in lenient[1::2])
