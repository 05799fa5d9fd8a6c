"""The options of the %%vorda cell magic, called as IPython calls it with
the cell's first line and body (the notebook test runs it in a real
kernel, where IPython also expands variables in the line)."""

import pickle
import types

import pytest

import vordapy as vp

pytest.importorskip("IPython")
from IPython.core.error import UsageError  # noqa: E402

from vordapy._magic import VordaMagics  # noqa: E402


class Shell:
    """What the magic uses of an IPython shell: the notebook's namespace.
    (A real InteractiveShell in this process would replace __main__ and
    keep a history file.)"""

    def __init__(self):
        self.user_ns = {}
        self.magics = VordaMagics(shell=self)


@pytest.fixture
def shell():
    shell = Shell()
    yield shell
    for value in shell.user_ns.values():
        if isinstance(value, vp.Model):
            value.__exit__(None, None, None)


def cell(shell, line, body):
    return shell.magics.vorda(line, body)


def test_load_ipython_extension_registers_the_magic():
    registered = []
    vp.load_ipython_extension(types.SimpleNamespace(register_magics=registered.append))
    assert registered == [VordaMagics]
    assert "vorda" in VordaMagics.magics["cell"]


PARAMS = """
param N = 1;
param WORD = "none";
param LIMIT = 0.0;
public n: integer;
public word: string;
n := N;
word := WORD;
init to "vordapy:" n, word end
"""


@pytest.mark.parametrize("line,expected", [
    ("", {"n": 1, "word": "none"}),
    ("-p N=4", {"n": 4, "word": "none"}),
    ('--param N=4 --param "WORD=a b"', {"n": 4, "word": "a b"}),
    ("-p 'WORD=\"a,b\"'", {"n": 1, "word": "a,b"}),
    ('-p "N=2" --options "-D N=3"', {"n": 2, "word": "none"}),
    ('--options "-D N=3"', {"n": 3, "word": "none"}),
    ("-D N=7", {"n": 7, "word": "none"}),  # a compile-time default
    ("-D N=7 -p N=8", {"n": 8, "word": "none"}),
])
def test_parameters_and_defines(shell, line, expected):
    assert cell(shell, line, PARAMS) == expected


def test_solver_settings_reach_the_run(shell):
    body = "public x: decision integer bounds(0, 10);\npublic c: constraint = 3 * x <= 20;\nmaximise x;\n"
    cell(shell, "--solver solve=false --model kept", body)
    assert vp.outcome(shell.user_ns["kept"]) == "no problem"
    cell(shell, "--solver solver.solve=true --model kept", body)
    assert vp.outcome(shell.user_ns["kept"]) == "optimal"
    cell(shell, "-s node_limit=0 -s presolve=false --model kept", body)
    assert vp.solve_info(shell.user_ns["kept"]).nodes == 0


DATA = """
public items: set of string;
public cost: array(items) of real;
public demand: array(items, 1..2) of real;
init from "vordapy:" items, cost, demand end
public total: real;
total := sum(i in items) (cost[i] * (demand[i, 1] + demand[i, 2]));
public weighted: array(items, 1..2) of real;
for i in items do for t in 1..2 do weighted[i, t] := cost[i] * demand[i, t]; end end
init to "vordapy:" total, weighted end
"""


@pytest.fixture
def data(shell):
    shell.user_ns.update(
        items=["a", "b"], cost={"a": 2.0, "b": 3.0},
        demand={("a", 1): 1.0, ("a", 2): 2.0, ("b", 1): 0.0, ("b", 2): 1.0},
        inputs={"items": ["a"], "cost": {"a": 10.0}, "demand": {("a", 1): 1.0, ("a", 2): 1.0}},
    )


def test_data_by_name_and_output_into_a_variable(shell, data):
    assert cell(shell, "--data items,cost,demand --out result", DATA) is None
    assert shell.user_ns["result"] == {"total": 9.0, "weighted": {("a", 1): 2.0, ("a", 2): 4.0, ("b", 1): 0.0,
                                                                 ("b", 2): 3.0}}


def test_data_under_other_labels_and_from_a_dictionary(shell, data):
    shell.user_ns["prices"] = {"a": 1.0, "b": 1.0}
    assert cell(shell, "-d items,demand -d cost=prices", DATA)["total"] == 4.0
    assert cell(shell, "--input inputs", DATA)["total"] == 20.0
    # --data entries replace those of --input
    shell.user_ns["price_of_a"] = {"a": 1.0}
    assert cell(shell, "--input inputs --data cost=price_of_a", DATA)["total"] == 2.0


def test_pandas_output(shell, data):
    cell(shell, "--data items,cost,demand --out frames --pandas", DATA)
    frames = shell.user_ns["frames"]
    assert frames["total"] == 9.0
    weighted = frames["weighted"]
    assert type(weighted).__name__ == "Series" and weighted.name == "weighted"
    assert list(weighted.index.names) == ["items", None]  # a range has no name
    assert weighted[("b", 2)] == 3.0


@pytest.mark.parametrize("line,message", [
    ("--data nowhere", "--data names 'nowhere', which the notebook does not define"),
    ("--data items,nowhere,cost=gone", "--data names 'nowhere', 'gone', which the notebook does not define"),
    ("--data =items", "--data takes NAME or LABEL=NAME, not '=items'"),
    ("--input nowhere", "--input names 'nowhere', which the notebook does not define"),
    ("--input items", "--input 'items' is a list, not a dictionary of input data by label"),
    ("-p N", "--param takes NAME=VALUE, not 'N'"),
    ("--no-such-option", "unrecognized arguments: --no-such-option"),
    ("--out 'a b'", "--out takes the name of a variable, not 'a b'"),
    ("--name ../up", "from_source: name must be a plain file name, not '../up'"),
])
def test_unusable_lines_are_usage_errors(shell, data, line, message):
    with pytest.raises(UsageError, match=message.replace("(", r"\(").replace(")", r"\)")):
        cell(shell, line, DATA)


def test_compile_errors_name_the_cells_lines(shell):
    with pytest.raises(vp.CompileError) as caught:
        cell(shell, "--name shop", "model Shop;\n\npublic x: integer;\nx := y;\n")
    failure = caught.value
    assert [(d.file, d.line, d.column) for d in failure.diagnostics] == [("shop.vd", 5, 6)]
    assert failure._render_traceback_() == [
        "CompileError: Error in compilation phase (a semantic error has been detected)",
        "shop.vd:5:6: error: undeclared name 'y'",
        "    x := y;",
        "         ^",
    ]
    # It travels as any CompileError does.
    again = pickle.loads(pickle.dumps(failure))
    assert isinstance(again, vp.CompileError) and str(again) == str(failure)


def test_run_failures_are_the_package_errors(shell, data):
    with pytest.raises(vp.RunError) as caught:
        cell(shell, "--data items", DATA)
    failure = caught.value
    assert [f.label for f in failure.input_failures] == ["cost", "demand"]
    assert failure._render_traceback_() == [f"RunError: {failure}"]
    assert str(failure).startswith("model run ended with ERROR (exit code 0)\ncell.vd:8:31: run-time error: ")
    assert type(pickle.loads(pickle.dumps(failure))) is type(failure)
    # --no-check: the output as far as it went (the run failed before it wrote any)
    assert cell(shell, "--data items --no-check --out partial", DATA) is None
    assert shell.user_ns["partial"] == {}
    with pytest.raises(vp.SolveError) as solve:
        cell(shell, "", "public x: decision;\npublic c: constraint = x >= 2;\npublic d: constraint = x <= 1;\n"
                        "minimise x;\n")
    assert solve.value.outcome == "infeasible" and len(solve.value.iis) == 2
    assert cell(shell, "--no-check-solve", "public x: decision;\npublic c: constraint = x >= 2;\n"
                                           "public d: constraint = x <= 1;\nminimise x;\n") is None


def test_strict_is_that_of_run(shell):
    body = 'public n: integer;\ninit from "vordapy:" n end\nsleep(100);\n'
    with vp.from_source(body) as reference:
        with pytest.raises(vp.RunError) as expected:
            vp.run(reference, {}, strict=True)
    with pytest.raises(vp.RunError) as caught:
        cell(shell, "--strict", body)
    assert caught.value.exec_status == expected.value.exec_status == vp.ExecStatus.STOP
    with pytest.raises(vp.RunError) as loose:
        cell(shell, "", body)
    assert loose.value.exec_status == vp.ExecStatus.OK


def test_the_model_is_kept_only_when_asked(shell, data, monkeypatch):
    made = []
    real = vp._compile.from_source

    def recording(*args, **kwargs):
        made.append(real(*args, **kwargs))
        return made[-1]

    monkeypatch.setattr(vp._compile, "from_source", recording)
    cell(shell, "--data items,cost,demand", DATA)
    assert not made[-1].is_loaded
    cell(shell, "--data items,cost,demand --model shop", DATA)
    kept = shell.user_ns["shop"]
    assert kept is made[-1] and kept.is_loaded and kept.name is None
    assert vp.series(kept, "weighted").sum() == 9.0
    # kept also when the run fails, to be looked at
    with pytest.raises(vp.RunError):
        cell(shell, "--data items --model failed", DATA)
    assert shell.user_ns["failed"].is_loaded
