"""vp.run_scenarios in threads: results in order and equal to a loop of
runs, failures kept per scenario, the model's forms, DataFrames of
scenarios and of outputs, progress bars, and Ctrl-C."""

import copy
import os
import signal
import subprocess
import sys
import textwrap
import time

import pandas as pd
import pytest

import vordapy as vp

WEIGHTED = """
    param K = 1;
    param LABEL = "x";
    public weights: array(1..3) of integer;
    init from "vordapy:" weights end
    public total: integer;
    public ratio: integer;
    total := sum(i in 1..3) weights[i] * K;
    ratio := 100 div K;
    writeln(LABEL, ": ", total);
    init to "vordapy:" total, ratio end
    """


def weights(k):
    return {1: k, 2: 2 * k + 1, 3: 7}


def scenario(k):
    return {"params": {"K": k, "LABEL": f"s{k}"}, "data": {"weights": weights(k)}}


@pytest.fixture
def weighted(load_source):
    return load_source(WEIGHTED)


def outcome(result):
    """What a scenario gave, without its place in the batch."""
    return result.exec_status, result.exit_code, result.output, result.printed


class Printed:
    """A model's default output stream, as text."""

    encoding = "utf-8"

    def __init__(self):
        self.text = ""

    def write(self, text):
        self.text += text


def test_threads_give_what_a_loop_of_runs_gives(weighted):
    scenarios = [scenario(k) for k in range(-100, 100)]  # k == 0 divides by zero
    expected = []
    with copy.copy(weighted) as alone:
        alone.symbols["out"] = printed = Printed()
        alone.set_default_stream(vp.StreamType.OUTPUT, "vordapy:out")
        for s in scenarios:
            printed.text = ""
            output = vp.run(alone, s["data"], s["params"], check=False)
            expected.append((alone.exec_status, alone.exit_code, output, printed.text))

    results = vp.run_scenarios(weighted, scenarios, threads=4)

    assert [r.index for r in results] == list(range(200)) == [r.key for r in results]
    assert [outcome(r) for r in results] == expected
    assert results[100].exec_status == vp.ExecStatus.MATHERR and isinstance(results[100].error, vp.RunError)
    assert results.failed == [results[100]]
    assert results[101].printed == "s1: 11\n" and results[101].messages == []
    assert weighted.is_loaded  # the caller's model is cloned, not used or released


def test_each_thread_clones_the_model_once(weighted, kvaltest):
    results = vp.run_scenarios(weighted, [scenario(k) for k in range(1, 41)], threads=3)
    assert all(r.ok for r in results)
    assert kvaltest.calls("KVALloadmodsec") == 3  # a clone is a secured load with "!CLONE!"
    assert kvaltest.calls("KVALloadmod") == 0


def test_fewer_scenarios_than_threads_make_fewer_clones(weighted, kvaltest):
    vp.run_scenarios(weighted, [scenario(1), scenario(2)], threads=8)
    assert kvaltest.calls("KVALloadmodsec") == 2


@pytest.fixture
def working_directory(tmp_path):
    """The runtime's default working directory, where relative paths start."""
    saved = vp.config.default_working_directory
    vp.config.default_working_directory = str(tmp_path)
    yield tmp_path
    vp.config.default_working_directory = saved


@pytest.mark.parametrize("form", ["model", "path", "path text", "bytes", "source"])
def test_every_form_of_the_model_gives_the_same_results(compile_source, form, working_directory):
    bim = compile_source(WEIGHTED, name="weighted")
    assert bim.parent == working_directory
    given = {
        "model": lambda: vp.load(bim),
        "path": lambda: bim,
        "path text": lambda: bim.name,  # relative, from the default working directory
        "bytes": lambda: bim.read_bytes(),
        "source": lambda: textwrap.dedent(WEIGHTED),
    }[form]()
    results = vp.run_scenarios(given, [scenario(k) for k in (1, 2, 3)], threads=2)
    assert [r.output for r in results] == [{"total": 11, "ratio": 100}, {"total": 28, "ratio": 50}, {"total": 51, "ratio": 33}]


def test_a_missing_bim_file_is_reported_before_any_run():
    with pytest.raises(FileNotFoundError):
        vp.run_scenarios("no-such-model.bim", [scenario(1)])


def test_source_that_does_not_compile_raises_compile_error():
    with pytest.raises(vp.CompileError):
        vp.run_scenarios("public x: integer;\nx := ;\n", [scenario(1)])


BAD_SCENARIOS = [
    pytest.param({"params": {"K": 0}, "data": {"weights": weights(0)}}, vp.RunError, "ended with MATHERR", id="model error"),
    pytest.param({"params": {"K": 2}}, vp.RunError, "input 'weights': not provided", id="missing input"),
    pytest.param(42, TypeError, "a scenario must be a mapping", id="no mapping"),
    pytest.param({"parameters": {"K": 2}}, ValueError, "not 'parameters'", id="unknown key"),
    pytest.param({"params": {1: 2}}, RuntimeError, "Invalid parameter name provided (must be string).", id="bad name"),
    pytest.param({"params": [1, 2]}, TypeError, "must be a mapping or a text", id="params list"),
]


@pytest.mark.parametrize("bad, kind, text", BAD_SCENARIOS)
def test_a_failing_scenario_keeps_the_others(weighted, bad, kind, text):
    scenarios = [scenario(1), scenario(2), bad, scenario(4)]
    results = vp.run_scenarios(weighted, scenarios, threads=2)
    assert [r.ok for r in results] == [True, True, False, True]
    assert [r.output["total"] for r in results if r.ok] == [11, 28, 80]
    error = results[2].error
    assert type(error) is kind and text in str(error)
    assert error.__notes__ == ["scenario 2"]

    with pytest.raises(vp.ScenariosFailed) as raised:
        vp.run_scenarios(weighted, scenarios, threads=2, check=True)
    group = raised.value
    assert str(group).startswith("1 of 4 scenarios failed: 2")
    assert group.exceptions == (group.results[2].error,) and type(group.exceptions[0]) is kind
    assert [r.ok for r in group.results] == [True, True, False, True]
    assert group.results[3].output["total"] == 80


def test_failures_are_raised_together_in_scenario_order(weighted):
    scenarios = [scenario(0), scenario(1), 7, scenario(0)]
    with pytest.raises(vp.ScenariosFailed) as raised:
        vp.run_scenarios(weighted, scenarios, threads=3, check=True)
    assert [type(e) for e in raised.value.exceptions] == [vp.RunError, TypeError, vp.RunError]
    assert [e.__notes__ for e in raised.value.exceptions] == [["scenario 0"], ["scenario 2"], ["scenario 3"]]
    try:  # except* takes the errors by kind
        vp.run_scenarios(weighted, scenarios, threads=3, check=True)
    except* vp.RunError as run_errors:
        assert [e.__notes__ for e in run_errors.exceptions] == [["scenario 0"], ["scenario 3"]]
        assert run_errors.results[1].output["total"] == 11
    except* TypeError as type_errors:
        assert [e.__notes__ for e in type_errors.exceptions] == [["scenario 2"]]
    else:
        pytest.fail("the failures were not raised")


def test_a_run_error_survives_pickling():
    import pickle

    error = vp.RunError(vp.ExecStatus.MATHERR, 3, ["m.vd:1:2: run-time error: division by zero"], {"x": 1})
    error.add_note("scenario 5")
    again = pickle.loads(pickle.dumps(error))
    assert (again.exec_status, again.exit_code, again.output, str(again), again.__notes__) == (
        vp.ExecStatus.MATHERR, 3, {"x": 1}, str(error), ["scenario 5"])
    assert again.errors == error.errors


def test_shared_data_and_parameters_are_under_each_scenarios_own(weighted):
    scenarios = [{"params": {"K": 2}}, {"data": {"weights": {1: 0, 2: 0, 3: 1}}}, {}]
    results = vp.run_scenarios(weighted, scenarios, data={"weights": weights(1)}, params={"K": 10}, threads=2)
    assert [r.output for r in results] == [{"total": 22, "ratio": 50}, {"total": 10, "ratio": 10}, {"total": 110, "ratio": 10}]


def test_a_parameter_text_is_refused_with_shared_parameters(weighted):
    results = vp.run_scenarios(weighted, [{"params": "K=2"}], data={"weights": weights(1)}, params={"LABEL": "a"})
    assert isinstance(results[0].error, TypeError)
    alone = vp.run_scenarios(weighted, [{"params": "K=2"}], data={"weights": weights(1)})
    assert alone[0].output["ratio"] == 50


def test_a_frame_of_scenarios_gives_a_parameter_per_column(weighted):
    frame = pd.DataFrame({"K": [1, 4, None], "LABEL": ["a", None, "c"]}, index=pd.Index(["north", "south", "east"], name="region"))
    results = vp.run_scenarios(weighted, frame, data={"weights": weights(1)}, threads=2)
    assert [r.key for r in results] == ["north", "south", "east"]
    # K 4.0 (a float column, for its empty cell) reaches the model as 4; empty cells keep the defaults
    assert [r.printed for r in results] == ["a: 11\n", "x: 44\n", "c: 11\n"]
    table = results.to_frame(["ratio"])
    assert table.index.equals(frame.index) and list(table.columns) == ["ratio"]
    assert table["ratio"].tolist() == [100, 25, 100]


def test_frame_columns_must_be_parameter_names(weighted):
    with pytest.raises(TypeError, match="must be texts"):
        vp.run_scenarios(weighted, pd.DataFrame({0: [1]}))


def test_chosen_outputs_are_kept_and_make_the_frame(weighted):
    scenarios = [scenario(k) for k in (1, 0, 2)]
    results = vp.run_scenarios(weighted, scenarios, outputs=["ratio", "absent"], threads=2)
    assert [r.output for r in results] == [{"ratio": 100}, {}, {"ratio": 50}]
    table = results.to_frame()
    assert list(table.columns) == ["ratio", "absent"]
    assert table["ratio"].isna().tolist() == [False, True, False]
    every = vp.run_scenarios(weighted, scenarios).to_frame()
    assert list(every.columns) == ["total", "ratio"] and list(every.index) == [0, 1, 2]


def test_a_generator_of_scenarios_is_taken_as_it_comes(weighted):
    taken = []

    def scenarios():
        for k in range(1, 31):
            taken.append(k)
            yield scenario(k)

    results = vp.run_scenarios(weighted, scenarios(), threads=4)
    assert taken == list(range(1, 31))
    assert [r.output["total"] for r in results] == [sum(weights(k).values()) * k for k in range(1, 31)]


def test_a_failing_scenario_iterator_is_raised_after_the_threads_end(weighted):
    def scenarios():
        yield scenario(1)
        raise LookupError("no more rows")

    with pytest.raises(LookupError, match="no more rows"):
        vp.run_scenarios(weighted, scenarios(), threads=2)


@pytest.mark.parametrize("arguments, kind, text", [
    ({"threads": 0}, ValueError, "threads must be at least 1"),
    ({"batch_size": 5}, ValueError, "batch_size is for a run on a cluster"),
    ({"threads": 2, "client": object()}, ValueError, "threads is for a run in this process"),
    ({"client": object(), "batch_size": 0}, ValueError, "batch_size must be at least 1"),
    ({"processes": 0}, ValueError, "processes must be at least 1"),
    ({"threads": 2, "processes": 2}, ValueError, "threads and processes exclude each other"),
    ({"client": object(), "processes": 2}, ValueError, "processes is for a run on this machine"),
    ({"resources": {"GPU": 1}}, ValueError, "resources is for a run on a cluster"),
    ({"workers": ["tcp://127.0.0.1:1"]}, ValueError, "workers is for a run on a cluster"),
    ({"priority": 1, "processes": 2}, ValueError, "priority is for a run on a cluster"),
    ({"retries": 2}, ValueError, "retries is for a run on a cluster"),
    ({"timeout": 0}, ValueError, "timeout must be a number of seconds above 0"),
    ({"deadline": -1.5}, ValueError, "deadline must be a number of seconds above 0"),
])
def test_unusable_arguments_are_refused(weighted, arguments, kind, text):
    with pytest.raises(kind, match=text):
        vp.run_scenarios(weighted, [scenario(1)], **arguments)


@pytest.mark.parametrize("model", [3.5, None, ["model.bim"]])
def test_unusable_models_are_refused(model):
    with pytest.raises(TypeError, match="the model must be a Model, a BIM path, BIM bytes or source text"):
        vp.run_scenarios(model, [])


@pytest.mark.parametrize("scenarios", [{"params": {}}, 7, "K=1"])  # one scenario, no list of them
def test_unusable_scenarios_are_refused(weighted, scenarios):
    with pytest.raises(TypeError, match="scenarios must be an iterable of scenarios or a DataFrame"):
        vp.run_scenarios(weighted, scenarios)


def test_a_loaded_model_cannot_go_to_a_cluster(weighted):
    with pytest.raises(TypeError, match="a cluster needs the model as a BIM path, BIM bytes or source text"):
        vp.run_scenarios(weighted, [scenario(1)], client=object())
    with pytest.raises(TypeError, match="a pool of processes needs the model as a BIM path, BIM bytes or source text"):
        vp.run_scenarios(weighted, [scenario(1)], processes=2)


def test_no_scenarios_give_no_results(weighted, kvaltest):
    results = vp.run_scenarios(weighted, [])
    assert results == [] and results.failed == []
    assert kvaltest.calls("KVALloadmodsec") == 0


def test_the_progress_bar_shows_only_when_asked_or_watched(weighted, capsys):
    scenarios = [scenario(k) for k in range(1, 6)]
    vp.run_scenarios(weighted, scenarios, threads=2)  # stderr is captured: no terminal
    assert capsys.readouterr().err == ""
    vp.run_scenarios(weighted, scenarios, threads=2, progress=True)
    assert "5/5" in capsys.readouterr().err


def test_without_tqdm_batches_run_without_a_bar(weighted, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm now fails
    monkeypatch.setattr(sys.stderr, "isatty", lambda: True, raising=False)
    results = vp.run_scenarios(weighted, [scenario(1)], progress=None)
    assert results[0].ok and capsys.readouterr().err == ""
    with pytest.raises(ImportError):
        vp.run_scenarios(weighted, [scenario(1)], progress=True)


def test_default_threads_are_the_cores_the_process_may_use(weighted, kvaltest, monkeypatch):
    monkeypatch.setattr(os, "process_cpu_count", lambda: 3)
    vp.run_scenarios(weighted, [scenario(k) for k in range(1, 21)])
    assert kvaltest.calls("KVALloadmodsec") == 3


INTERRUPTED = r"""
import sys
import vordapy as vp

class Events:
    encoding = "utf-8"
    def write(self, text):
        sys.stdout.write(text)
        sys.stdout.flush()

model = vp.from_source('param K = 0;\nprivate s: stream;\ns := open("vordapy:events", "w");\nwriteln(s, "start ", K);\nclose(s);\nsleep(60000);\n')
model.symbols["events"] = Events()
try:
    vp.run_scenarios(model, [{"params": {"K": k}} for k in range(40)], threads=3)
finally:
    print("ended", flush=True)
"""


def test_ctrl_c_stops_the_runs_and_raises_keyboard_interrupt(tmp_path):
    script = tmp_path / "interrupted.py"
    script.write_text(INTERRUPTED)
    child = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        started = [child.stdout.readline() for _ in range(3)]
        assert all(line.startswith("start ") for line in started), started
        time.sleep(0.2)  # the runs are inside sleep
        began = time.monotonic()
        child.send_signal(signal.SIGINT)
        rest, errors = child.communicate(timeout=30)
    finally:
        child.kill()
        child.wait()
    assert time.monotonic() - began < 10  # the runs were stopped, not waited for (60 s each)
    assert rest == "ended\n"  # no scenario started after Ctrl-C
    assert errors.rstrip().endswith("KeyboardInterrupt")
    assert child.returncode == -signal.SIGINT  # Python ends itself with the signal for an unhandled interrupt
