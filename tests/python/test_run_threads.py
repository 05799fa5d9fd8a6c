"""Runs in threads: stopping from outside, parallel models, no leaks."""

import gc
import sys
import threading
import tracemalloc

import pytest

import _vordapy as vp

BUSY = """
    param ROUNDS = 1000;
    private s: stream;
    s := open("vordapy:events", "w");
    writeln(s, "start");
    close(s);
    for k in 1..ROUNDS do
      sleep(5);
    end
    s := open("vordapy:events", "w");
    writeln(s, "end");
    close(s);
    """


class Events:
    """Records the model's lines with the name of the model that wrote them."""

    encoding = "utf-8"

    def __init__(self, name, log, lock):
        self.name, self.log, self.lock = name, log, lock

    def write(self, text):
        with self.lock:
            self.log.extend((self.name, line) for line in text.split())


def wait_until(predicate, limit=20.0):
    event = threading.Event()
    waited = 0.0
    while not predicate():
        event.wait(0.01)
        waited += 0.01
        assert waited < limit, "condition not reached"


def test_stop_from_another_thread(run_in_thread, load_source):
    model = load_source(BUSY)
    log, lock = [], threading.Lock()
    model.symbols["events"] = Events("m", log, lock)
    thread, _ = run_in_thread(model)
    wait_until(lambda: ("m", "start") in log)
    assert model.is_running
    assert model.stop() is True
    thread.join(30)
    assert not thread.is_alive()
    assert model.exec_status is vp.ExecStatus.STOP
    assert ("m", "end") not in log
    assert model.stop() is False


# Loops that never sleep and run for seconds unless the stop request ends
# them (a run that ends by itself finishes with OK, not STOP): an integer
# loop, a loop over a range, and loops inside routines.
COUNT = "param N = 300000000;\nprivate t = 0;\npublic r: range = 1..N;\n"
BUSY_LOOPS = {
    "for": "for k in 1..N do t := (t + k) mod 7; end",
    "for-range": "for k in r do t := (t + k) mod 7; end",
    "for-in-func": """
        func spin(n: integer): integer
          local u = 0;
          for k in 1..n do u := (u + k) mod 7; end
          return u;
        end
        t := spin(N);
        """,
    "while-in-proc": """
        proc spin(n: integer)
          local k = 0;
          while k < n do k := k + 1; t := (t + k) mod 7; end
        end
        spin(N);
        """,
}


@pytest.mark.parametrize("loop", BUSY_LOOPS.values(), ids=BUSY_LOOPS.keys())
def test_stop_ends_a_busy_loop_promptly(run_in_thread, load_source, loop):
    model = load_source(COUNT + loop + "\nwriteln(\"finished\");\n")
    thread, _ = run_in_thread(model)
    wait_until(lambda: model.is_running)
    assert model.stop() is True
    thread.join(5)
    assert not thread.is_alive(), "the stop request did not end the loop"
    assert model.exec_status is vp.ExecStatus.STOP


def test_terminate_ends_a_sleeping_model(run_in_thread, load_source):
    model = load_source("sleep(600000);\n")
    thread, _ = run_in_thread(model)
    wait_until(lambda: model.is_running)
    model.terminate()
    thread.join(30)
    assert not thread.is_alive()


class ReleasesItsModel:
    """A stream whose first write releases the model it belongs to: a
    release asked for from inside the model's own run."""

    encoding = "utf-8"

    def __init__(self):
        self.model = None
        self.lines = []

    def write(self, text):
        self.lines.append(text)
        if self.model is not None:
            model, self.model = self.model, None
            model.__exit__(None, None, None)


@pytest.mark.parametrize("source", [BUSY, COUNT + BUSY_LOOPS["for"]], ids=["sleeping", "busy"])
def test_release_while_another_thread_runs_stops_waits_and_unloads(run_in_thread, load_source, kvaltest, capsys,
                                                                   source):
    model = load_source(source)
    model.symbols["events"] = Events("m", [], threading.Lock())
    thread, _ = run_in_thread(model)
    wait_until(lambda: model.is_running)
    assert model.__exit__(None, None, None) is False
    assert not model.is_loaded  # the run has ended before the model is unloaded
    thread.join(30)
    assert not thread.is_alive()
    assert kvaltest.calls("KVALunloadmod") == 1
    assert capsys.readouterr().err == ""


def test_release_from_inside_the_run_unloads_when_the_run_returns(load_source, kvaltest, capsys):
    model = load_source(BUSY)
    events = ReleasesItsModel()
    events.model = model
    model.symbols["events"] = events
    model.run()
    assert events.lines == ["start\n"]  # stopped: the closing line never came
    assert not model.is_loaded
    assert kvaltest.calls("KVALunloadmod") == 1
    assert capsys.readouterr().err == ""


@pytest.mark.timeout(120)  # waits up to a minute for the parallel runs
def test_parallel_runs_overlap(run_in_thread, load_source):
    log, lock = [], threading.Lock()
    models = [load_source(BUSY) for _ in range(3)]
    for number, model in enumerate(models):
        model.symbols["events"] = Events(number, log, lock)
    runs = [run_in_thread(model, exec_params={"ROUNDS": 100}) for model in models]
    for thread, _ in runs:
        thread.join(60)
    assert all(not thread.is_alive() for thread, _ in runs)
    starts = [log.index((n, "start")) for n in range(3)]
    ends = [log.index((n, "end")) for n in range(3)]
    assert max(starts) < min(ends)  # every model started before any ended
    assert all(m.exec_status is vp.ExecStatus.OK for m in models)


def test_second_run_of_a_running_model_is_refused(run_in_thread, load_source):
    model = load_source("sleep(600000);\n")
    thread, _ = run_in_thread(model)
    wait_until(lambda: model.is_running)
    with pytest.raises(RuntimeError, match="already running"):
        model.run()
    model.terminate()
    thread.join(30)


def test_no_reference_leaks_over_many_runs(load_source):
    model = load_source("""
        param N = 0;
        public x: integer;
        public names: set of string;
        init from "vordapy:" x, names end
        init to "vordapy:" x, names end
        writeln("");
        """)
    data = {"x": 5, "names": ["a", "b"]}
    params = {"N": 1}
    before = (sys.getrefcount(data), sys.getrefcount(params), sys.getrefcount(model.symbols))
    for _ in range(100):
        assert model.run(data, params)["x"] == 5
    gc.collect()
    tracemalloc.start()
    for _ in range(300):
        model.run(data, params)
    first = tracemalloc.get_traced_memory()[0]
    for _ in range(1000):
        model.run(data, params)
    grown = tracemalloc.get_traced_memory()[0] - first
    tracemalloc.stop()
    assert grown < 64 * 1024
    assert (sys.getrefcount(data), sys.getrefcount(params), sys.getrefcount(model.symbols)) == before
