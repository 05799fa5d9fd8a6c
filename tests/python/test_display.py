"""What models, their status objects, run failures and scenario results
show in a console (repr) and in a notebook (_repr_html_); and the size of
the problem that a model's repr reports (problem.rows, problem.columns)."""

import html
import re
import time

import pytest

import vordapy as vp
from vordapy._scenario_run import ScenarioResult

LP = """
model Shop version "1.2";
public x: decision;
public y: decision;
public c: constraint = x + y <= 4;
public d: constraint = x + 3 * y <= 6;
maximise 3 * x + 2 * y;
"""

INFEASIBLE = """
public x: decision;
public low: constraint = x >= 2;
public high: constraint = x <= 1;
minimise x;
"""


def released(model):
    model.__exit__(None, None, None)
    return model


@pytest.mark.parametrize("source,run,text", [
    # before any run: name, version as the header wrote it, no problem yet
    (LP, False, "<Model 'Shop' version 1.2.0, loaded, last run OK, exit code 0, no problem (-1)>"),
    (LP, True, "<Model 'Shop' version 1.2.0, loaded, last run OK, exit code 0, 2 rows × 2 columns, optimal (0x03), "
               "objective 12>"),
    (INFEASIBLE, True, "<Model (no name) version 0, loaded, last run OK, exit code 0, 2 rows × 1 column, "
                       "infeasible (0x07)>"),
    ("model version 7;\npublic n: integer;\nn := 1 div 0;\n", True,
     "<Model (no name) version 7, loaded, last run MATHERR, exit code 0, no problem (-1)>"),
    ('model "a\'b";\nexit(3);\n', True,
     "<Model \"a'b\" version 0, loaded, last run OK, exit code 3, no problem (-1)>"),
])
def test_model_repr_says_name_version_state_problem_size_and_outcome(load_source, source, run, text):
    model = load_source(source)
    if run:
        model.run()
    assert repr(model) == text


def test_model_repr_of_an_unloaded_and_of_a_running_model(load_source, run_in_thread):
    model = load_source('model Sleeper;\nsleep(60000);\n')
    run_in_thread(model)
    deadline = time.monotonic() + 10
    while not model.is_running and time.monotonic() < deadline:
        time.sleep(0.01)
    # A run in another thread holds the model's data: only what can be read.
    assert repr(model) == "<Model 'Sleeper' version 0, running>"
    assert "running" in model._repr_html_()
    model.stop()
    assert repr(released(load_source("model M;\n"))) == "<Model (unloaded)>"
    assert "unloaded" in released(load_source("model M;\n"))._repr_html_()


def test_model_html_is_a_table_of_the_same_facts(load_source):
    model = load_source(LP)
    model.run()
    rows = dict(re.findall(r"<tr><th[^>]*>(.*?)</th><td[^>]*>(.*?)</td></tr>", model._repr_html_()))
    assert rows == {"name": "Shop", "version": "1.2.0", "state": "loaded", "last run": "OK, exit code 0",
                    "problem": "2 rows × 2 columns", "outcome": "optimal (0x03)", "objective": "12"}


HOSTILE = '<script>alert("x")</script> & co'


def test_names_from_models_are_escaped_in_html(load_source):
    model = load_source(f'model "{HOSTILE.replace(chr(34), chr(39))}";\n')
    markup = model._repr_html_()
    assert "<script>" not in markup
    assert html.escape(HOSTILE.replace('"', "'")) in markup


def test_problem_size_is_read_in_the_model_and_from_python(load_source):
    model = load_source(LP + 'writeln(problem.rows, " ", problem.columns);\n'
                        'init to "vordapy:" problem.rows as "rows" end\n')
    output = vp.run(model)
    assert output == {"rows": 2}
    assert (model.find_identifier("problem.rows"), model.find_identifier("problem.columns")) == (2, 2)
    empty = load_source("writeln(problem.rows);\n")
    empty.run()
    assert (empty.find_identifier("problem.rows"), empty.find_identifier("problem.columns")) == (0, 0)


def test_a_public_entity_named_problem_leaves_the_size_out(load_source):
    model = load_source("public problem: integer;\npublic x: decision;\npublic c: constraint = x <= 1;\nmaximise x;\n")
    model.run()
    assert repr(model) == "<Model (no name) version 0, loaded, last run OK, exit code 0, optimal (0x03), objective 1>"


@pytest.mark.parametrize("code,rows", [
    (0x03, {"status": "0x03", "outcome": "optimal", "solution": "available", "problem valid": "yes"}),
    (0x07, {"status": "0x07", "outcome": "infeasible", "solution": "none", "problem valid": "yes"}),
    (0x1B, {"status": "0x1B", "outcome": "invalid data", "solution": "none", "problem valid": "no"}),
    (-1, {"status": "-1", "outcome": "no problem", "solution": "none", "problem valid": "no"}),
])
def test_problem_status_html(load_source, kvaltest, code, rows):
    model = load_source(LP)
    kvaltest.force("KVALgetprobstat", code)
    assert dict(re.findall(r"<tr><th[^>]*>(.*?)</th><td[^>]*>(.*?)</td></tr>",
                           model.problem_status._repr_html_())) == rows


@pytest.mark.parametrize("code,rows", [
    (0x00, {"status": "0x00", "signed": "no", "signature": "none", "encrypted": "no"}),
    (0x06, {"status": "0x06", "signed": "yes", "signature": "verified", "encrypted": "no"}),
    (0x0A, {"status": "0x0A", "signed": "yes", "signature": "not verified", "encrypted": "no"}),
    (0x03, {"status": "0x03", "signed": "yes", "signature": "not checked", "encrypted": "yes"}),
])
def test_security_status_html(load_source, kvaltest, code, rows):
    model = load_source(LP)
    kvaltest.force("KVALgetmodprop.11", code)
    assert dict(re.findall(r"<tr><th[^>]*>(.*?)</th><td[^>]*>(.*?)</td></tr>",
                           model.sec_status._repr_html_())) == rows


def test_status_html_of_a_released_model(load_source):
    model = load_source(LP)
    status, security = model.problem_status, model.sec_status
    released(model)
    assert "unloaded" in status._repr_html_() and "unloaded" in security._repr_html_()


def test_run_error_repr_and_html():
    with vp.from_source('public n: integer;\ninit from "vordapy:" n end\nwriteln(1 div n);\n', name="m") as model:
        with pytest.raises(vp.RunError) as caught:
            vp.run(model, {"n": 0})
    failure = caught.value
    assert repr(failure) == ("<RunError: model run ended with MATHERR (exit code 0); "
                             "m.vd:3:11: run-time error: division by zero>")
    markup = failure._repr_html_()
    assert "<b>RunError</b>: model run ended with MATHERR (exit code 0)" in markup
    assert "<pre>m.vd:3:11: run-time error: division by zero</pre>" in markup
    assert "<th style=\"text-align:left\">exec status</th><td style=\"text-align:left\">MATHERR</td>" in markup


def test_run_error_html_escapes_its_messages():
    failure = vp.RunError(vp.ExecStatus.OK, 0, ["vordapy: input '<b>&' not provided"], {})
    assert repr(failure) == ("<RunError: model run could not use all of its input (ended with OK, exit code 0); "
                             "input '<b>&': not provided>")
    markup = failure._repr_html_()
    assert "<b>&" not in markup.replace("<b>RunError</b>", "")
    assert "input &#x27;&lt;b&gt;&amp;&#x27;: not provided" in markup


def test_solve_error_repr_and_html_show_the_subset(load_source):
    model = load_source(INFEASIBLE)
    with pytest.raises(vp.SolveError) as caught:
        vp.run(model)
    failure = caught.value
    assert repr(failure).startswith("<SolveError: the model's last solve found the problem infeasible (problem status "
                                    "0x07); no point meets every constraint and bound; these constraints and bounds "
                                    "cannot all hold (an irreducible infeasible subset): constraint ")
    markup = failure._repr_html_()
    subset = re.findall(r"<tr><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td></tr>", markup)
    assert sorted(subset) == [("constraint", "high", "upper", "", "1"), ("constraint", "low", "lower", "2", "")]
    assert "infeasible (0x07)" in markup


def test_a_long_failure_repr_is_cut():
    messages = [f"m.vd:{line}:1: run-time error: failure {line}" for line in range(1, 10)]
    text = repr(vp.RunError(vp.ExecStatus.ERROR, 2, messages, {}))
    assert text == ("<RunError: model run ended with ERROR (exit code 2); m.vd:1:1: run-time error: failure 1; "
                    "m.vd:2:1: run-time error: failure 2; m.vd:3:1: run-time error: failure 3; ... 6 more lines>")


def result(index, key, output, error=None, status=vp.ExecStatus.OK, exit_code=0):
    return ScenarioResult(index, key, status, exit_code, output, [], "", error)


def test_scenario_results_repr_is_a_table():
    failure = vp.RunError(vp.ExecStatus.MATHERR, 0, ["cell.vd:3:1: run-time error: division by zero"], {})
    results = vp.ScenarioResults(
        [result(0, "low", {"cost": 1.5, "plan": {1: 2.0}, "name": "a"}),
         result(1, "high", {"cost": 12.25, "plan": {1: 3.0}, "name": "<b>"}),
         result(2, "zero", {}, failure, vp.ExecStatus.MATHERR),
         ScenarioResult(3, "bad", None, None, {}, [], "", TypeError("no scenario"))],
        ["low", "high", "zero", "bad"], None)
    assert repr(results) == "\n".join([
        "ScenarioResults: 4 scenarios, 2 failed",
        "key   status   exit code  cost   name  error",
        "low   OK       0          1.5    a",
        "high  OK       0          12.25  <b>",
        "zero  MATHERR  0                       RunError: model run ended with MATHERR (exit code 0)",
        "bad   not run                          TypeError: no scenario",
    ])
    markup = results._repr_html_()
    assert "<th>key</th><th>status</th><th>exit code</th><th>cost</th><th>name</th><th>error</th>" in markup
    assert "<td>high</td><td>OK</td><td>0</td><td>12.25</td><td>&lt;b&gt;</td><td></td>" in markup
    assert "<b>" not in markup
    assert markup.count("<tr>") == 5


def test_scenario_keys_of_several_levels_and_long_cells():
    results = vp.ScenarioResults([result(0, ("north", 2), {"note": "x" * 100, "plan": {1: 1.0}, "items": {"a"}})],
                                 [("north", 2)], None)
    assert repr(results).splitlines()[1:] == [
        "key           status  exit code  note" + " " * 58 + "items       error",
        "('north', 2)  OK      0          " + "x" * 57 + "...  (set of 1)",
    ]


def test_a_long_batch_shows_its_first_and_last_scenarios():
    results = vp.ScenarioResults([result(i, i, {"r": i}) for i in range(50)], range(50), ["r"])
    lines = repr(results).splitlines()
    assert lines[0] == "ScenarioResults: 50 scenarios, 0 failed"
    keys = [line.split()[0] for line in lines[2:]]
    assert keys == [*map(str, range(10)), "...", *map(str, range(40, 50))]
    assert lines[12] == "... 30 more"
    assert "... 30 more" in results._repr_html_()


def test_scenario_results_of_real_runs():
    results = vp.run_scenarios("param K = 1;\npublic r: integer;\nr := 100 div K;\ninit to \"vordapy:\" r end\n",
                               [{"params": {"K": k}} for k in (1, 0, 4)])
    assert repr(results).splitlines()[1:] == [
        "key  status   exit code  r    error",
        "0    OK       0          100",
        "1    MATHERR  0               RunError: model run ended with MATHERR (exit code 0)",
        "2    OK       0          25",
    ]
