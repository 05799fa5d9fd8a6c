"""find_identifier: model entities as Python values."""

import pandas as pd
import pytest

import _vordapy as vp

MODEL = """
    uses vdsystem;
    public n: integer = 7;
    public r: real = 2.5;
    public s: string = "héllo";
    public e: string;
    public f: boolean = true;
    public idx: range = 1..5;
    public widest: range = -5..2147483647;
    public top: range = 2147483647..2147483647;
    public names: set of string = {"a", "b"};
    public none: set of integer;
    public tags: list of string = ["x", "y"];
    public nested: list of list of integer = [[1, 2], [3]];
    public two: range = 1..2;
    public tables: list of array(two) of real;
    public w: array(1..3) of real;
    public cost: sparse array(names) of real;
    public grid: array(1..2, names) of integer;
    public reals: set of real = {1.5, 2.5};
    public flags: set of boolean = {true, false};
    public by_real: array(reals) of integer;
    public by_flag: sparse array(flags) of string;
    public u: union(integer, string);
    public t: text;
    public h: handle;
    public const K = 9;
    param P = 4;
    private hidden: integer = 1;
    private a: array(two) of real;
    a[1] := 0.5;
    append(tables, a);
    w[2] := 4.5;
    cost["b"] := 1.25;
    grid[2, "a"] := 3;
    by_real[2.5] := 7;
    by_flag[true] := "yes";
    u := 5;
    t := "text value";
    """


@pytest.fixture
def model(load_source):
    m = load_source(MODEL)
    m.run()
    return m


@pytest.mark.parametrize("name,expected", [
    ("n", 7), ("r", 2.5), ("s", "héllo"), ("e", ""), ("f", True), ("K", 9), ("P", 4),
    ("idx", range(1, 6)), ("names", {"a", "b"}), ("none", set()),
    ("widest", range(-5, 2147483648)), ("top", range(2147483647, 2147483648)),
    ("tags", ["x", "y"]), ("nested", [[1, 2], [3]]), ("tables", [{1: 0.5, 2: 0.0}]),
    ("w", {1: 0.0, 2: 4.5, 3: 0.0}), ("cost", {"b": 1.25}),
    ("grid", {(1, "a"): 0, (1, "b"): 0, (2, "a"): 3, (2, "b"): 0}),
    ("t", "text value"),
    ("reals", {1.5, 2.5}), ("by_real", {1.5: 0, 2.5: 7}), ("by_flag", {True: "yes"}),
])
def test_values(model, name, expected):
    value = model.find_identifier(name)
    assert value == expected and type(value) is type(expected)


def test_pandas_series(model):
    w = model.find_identifier("w", True)
    assert isinstance(w, pd.Series) and list(w.index) == [1, 2, 3] and list(w) == [0.0, 4.5, 0.0]
    grid = model.find_identifier("grid", use_pandas=True)
    assert isinstance(grid.index, pd.MultiIndex)
    assert grid[(2, "a")] == 3
    tables = model.find_identifier("tables", True)
    assert isinstance(tables[0], pd.Series)
    assert model.find_identifier("n", False) == 7


@pytest.mark.parametrize("name,message", [
    ("u", "Vorda union types are not supported at the moment"),
    ("h", "Cannot initialize Vorda variable into Python object"),
    ("hidden", "Error: Identifier not found: 'hidden'"),
    ("missing", "Error: Identifier not found: 'missing'"),
])
def test_failures(model, name, message):
    with pytest.raises(RuntimeError) as error:
        model.find_identifier(name)
    assert str(error.value) == message


@pytest.mark.parametrize("flag", [1, 0, "yes"])
def test_use_pandas_must_be_a_boolean(model, flag):
    with pytest.raises(RuntimeError, match="^bad cast$"):
        model.find_identifier("n", flag)
    with pytest.raises(RuntimeError, match="^Error: Identifier not found: 'missing'$"):
        model.find_identifier("missing", flag)


def test_first_entry_failure(model, kvaltest):
    kvaltest.force("KVALgetfirstarrtruentry", 1)
    with pytest.raises(RuntimeError, match="^Failed retrieving first array index$"):
        model.find_identifier("w")


def test_unloaded(model):
    model.__exit__(None, None, None)
    with pytest.raises(RuntimeError, match="^Attempt to access an unloaded Model.$"):
        model.find_identifier("n")


def test_series_without_pandas(compile_source):
    import subprocess
    import sys

    bim = compile_source(MODEL)
    code = (
        "import sys\n"
        "sys.modules['pandas'] = None  # importing pandas now fails\n"
        "import _vordapy as vp\n"
        f"m = vp.load_model({str(bim)!r})\n"
        "m.run()\n"
        "assert m.find_identifier('names', True) == {'a', 'b'}\n"
        "try:\n"
        "    m.find_identifier('w', True)\n"
        "except RuntimeError as e:\n"
        "    print(e)\n"
    )
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert child.stdout == "pandas must be installed to return a pandas Series\n", child.stderr
