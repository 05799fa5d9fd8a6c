"""Data blocks between a running model and Python: entities filled from
input_data and stored into the output dictionary, with per-label messages."""

from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

import _vordapy as vp

DECLARATIONS = """
    uses vdsystem;
    public i: integer;
    public r: real;
    public s: string;
    public b: boolean;
    public t: text;
    public names: set of string;
    public nums: set of integer;
    public tags: list of string;
    public texts: list of text;
    public w: array(1..3) of real;
    public cities: set of string = {"Oslo", "Lyon"};
    public dist: array(cities, cities) of real;
    public cost: sparse array(cities) of real;
    public grid: array(1..2, 1..3) of integer;
    public words: array(1..2) of text;
    public tens: set of integer = {10, 20, 30};
    public by_ten: array(tens) of real;
    public labels: array(1..2) of string;
    public counts: list of integer;
    """


def echo_model(load_source, labels):
    """A model that reads the labels from Python and writes them back."""
    names = ", ".join(labels)
    return load_source(DECLARATIONS + f"""
        init from "vordapy:" {names} end
        init to "vordapy:" {names} end
        """)


@pytest.mark.parametrize("label,value,expected", [
    ("i", 7, 7),
    ("i", "7", 7),
    ("i", True, 1),
    ("i", np.int64(-5), -5),
    ("r", 2, 2.0),
    ("r", np.float32(0.5), 0.5),
    ("s", "héllo", "héllo"),
    ("b", False, False),
    ("t", "some text", "some text"),
    ("names", ["a", "b", "a"], {"a", "b"}),
    ("nums", range(3), {0, 1, 2}),
    ("tags", ("x", "y", "x"), ["x", "y", "x"]),
    ("texts", ["p", "q"], ["p", "q"]),
    ("w", {1: 10.0, 3: 30.0}, {1: 10.0, 2: 0.0, 3: 30.0}),
    ("w", [1.5, 2.5, 3.5], {1: 1.5, 2: 2.5, 3: 3.5}),
    ("w", np.array([1.0, 2.0, 3.0]), {1: 1.0, 2: 2.0, 3: 3.0}),
    ("w", pd.Series([4.0, 5.0], index=[2, 3]), {1: 0.0, 2: 4.0, 3: 5.0}),
    ("cost", {"Oslo": 1.5}, {"Oslo": 1.5}),
    ("cost", pd.Series({"Lyon": 2.5}), {"Lyon": 2.5}),
    ("dist", {("Oslo", "Lyon"): 2207.5},
     {("Oslo", "Oslo"): 0.0, ("Oslo", "Lyon"): 2207.5, ("Lyon", "Oslo"): 0.0, ("Lyon", "Lyon"): 0.0}),
    ("dist", pd.DataFrame({"Oslo": [1.0, 2.0], "Lyon": [3.0, 4.0]}, index=["Oslo", "Lyon"]),
     {("Oslo", "Oslo"): 1.0, ("Oslo", "Lyon"): 3.0, ("Lyon", "Oslo"): 2.0, ("Lyon", "Lyon"): 4.0}),
    ("grid", np.arange(6).reshape(2, 3), {(1, 1): 0, (1, 2): 1, (1, 3): 2, (2, 1): 3, (2, 2): 4, (2, 3): 5}),
    ("words", ["α", "β"], {1: "α", 2: "β"}),
    ("by_ten", {20: 2.5, np.int64(30): 3.5}, {10: 0.0, 20: 2.5, 30: 3.5}),
    ("by_ten", pd.Series([1.5], index=[10]), {10: 1.5, 20: 0.0, 30: 0.0}),
])
def test_values_go_in_and_come_back(load_source, capsys, label, value, expected):
    model = echo_model(load_source, [label])
    result = model.run({label: value})
    assert capsys.readouterr().err == ""
    assert result == {label: expected}
    assert type(result[label]) is type(expected)


@pytest.mark.parametrize("label,value,message", [
    ("i", 3.0, "bad cast"),
    ("i", 2**31, "bad cast"),
    ("i", "x", "bad cast"),
    ("b", 1, "bad cast"),
    ("b", np.bool_(True), "bad cast"),
    ("r", "2.5", "bad cast"),
    ("s", 5, "bad cast"),
    ("t", "a\0b", "Text value contains null character, which is not supported"),
    ("names", 5, "'int' object is not iterable"),
    ("w", "abc", "Cannot initialize array from Python object"),
    ("w", np.zeros((2, 2)), "NumPy array dimensions do not match Vorda array"),
    ("dist", {"Oslo": 1.0}, "Multi-dimensional array requires tuple keys"),
    ("dist", {("Oslo", "Lyon", "x"): 1.0}, "Index tuple size does not match array dimension"),
    ("cost", {"Paris": 1.0}, "Index value not found in array index set"),
    ("cost", {b"Oslo": 1.0}, "Unsupported Python type for Vorda conversion"),
    ("cost", {None: 1.0}, "Unsupported Python type for Vorda conversion"),
    ("by_ten", {1: 1.0}, "Index value not found in array index set"),
    ("w", pd.DataFrame({"a": [1.0]}), "Cannot initialize array from Python object"),
])
def test_conversion_failures_are_reported_per_label(load_source, capsys, label, value, message):
    after = "r" if label == "i" else "i"
    model = echo_model(load_source, [label, after])
    result = model.run({label: value, after: 42})
    err = capsys.readouterr().err
    assert f"vordapy: failed to initialize '{label}': " in err
    assert message in err
    assert result[after] == 42  # the next label is still initialised


NUL_MESSAGE = "Text value contains null character, which is not supported"


@pytest.mark.parametrize("label,value,left", [
    ("s", "a\0b", ""),
    ("names", ["a\0b"], set()),
    ("tags", ["a\0b"], []),
    ("labels", {1: "a\0b"}, {1: "", 2: ""}),
    ("labels", ["a\0b"], {1: "", 2: ""}),
    ("cost", {"Oslo\0x": 1.0}, {}),  # a key is not cut to "Oslo" either
    ("t", "a\0b", ""),
    ("texts", ["a\0b"], []),
    ("words", {1: "a\0b"}, {1: "", 2: ""}),
    ("words", np.array(["a\0b", "c"], dtype=object), {1: "", 2: ""}),
])
def test_strings_and_texts_with_a_nul_are_refused(load_source, capsys, label, value, left):
    model = echo_model(load_source, [label])
    result = model.run({label: value})
    assert capsys.readouterr().err == f"vordapy: failed to initialize '{label}': {NUL_MESSAGE}\n"
    assert result == {label: left}  # nothing stored, not even the part before the NUL


FLOATING_VALUES = [
    1.5, 2.0, np.float16(1.5), np.float32(1.5), np.float32(2.0), np.float64(1.5),
    Decimal("2"), Fraction(3, 2),
]


GRID_ZEROS = {(r, c): 0 for r in (1, 2) for c in (1, 2, 3)}


@pytest.mark.parametrize("label,wrap,read_back,refused", [
    ("i", lambda v: v, lambda v: v, 0),
    ("nums", lambda v: [v], lambda v: {v}, set()),
    ("counts", lambda v: [v], lambda v: [v], []),
    ("grid", lambda v: {(1, 1): v}, lambda v: GRID_ZEROS | {(1, 1): v}, GRID_ZEROS),
])
@pytest.mark.parametrize("value,expected", [(v, "bad cast") for v in FLOATING_VALUES] + [
    ("7", 7), (True, 1), (np.int64(7), 7), (np.uint16(7), 7), (np.bool_(True), 1),
])
def test_integers_refuse_every_floating_value(load_source, capsys, label, wrap, read_back, refused, value, expected):
    model = echo_model(load_source, [label])
    result = model.run({label: wrap(value)})
    err = capsys.readouterr().err
    if expected == "bad cast":
        assert err.startswith(f"vordapy: failed to initialize '{label}': bad cast")
        # A scalar, an array entry, a set's or a list's item: the value given is named.
        shown = value.item() if isinstance(value, np.generic) else value  # numpy scalars by their value
        assert f" {shown!r} (a" in err and err.count("\n") == 1
        if label in ("nums", "counts"):
            assert f"'{label}' is a {'set' if label == 'nums' else 'list'} of integers (32-bit), its item 1 is" in err
        assert result[label] == refused  # not cut to its integral part
    else:
        assert err == ""
        assert result[label] == read_back(expected)


def test_missing_labels(load_source, capsys):
    model = echo_model(load_source, ["i", "r", "s"])
    result = model.run({"i": 1, "s": "x"})
    assert capsys.readouterr().err == "vordapy: input 'r' not provided\n"
    assert result == {"i": 1, "r": 0.0, "s": "x"}
    model.run()
    assert capsys.readouterr().err == "".join(f"vordapy: input '{n}' not provided\n" for n in "irs")


def test_labels_renamed_and_written_twice(load_source):
    model = load_source("""
        public x: integer = 3;
        init to "vordapy:" x as "X" end
        x := 4;
        init to "vordapy:" x as "X" end
        """)
    assert model.run() == {"X": 4}


def test_arrays_always_come_back_as_dicts(load_source):
    model = load_source("""
        public w: array(1..2) of real;
        w[1] := 1.5;
        init to "vordapy:" w end
        """)
    result = model.run()
    assert result == {"w": {1: 1.5, 2: 0.0}}


def test_input_dict_is_shared_not_copied(load_source, capsys):
    # Between its two init blocks the model writes to a stream whose write()
    # adds the second label to the caller's dictionary: only a shared
    # dictionary shows it to the second block.
    model = load_source("""
        public first: integer;
        public second: integer;
        private s: stream;
        init from "vordapy:" first end
        s := open("vordapy:hook", "w");
        writeln(s, "now");
        close(s);
        init from "vordapy:" second end
        init to "vordapy:" first, second end
        """)
    data = {"first": 1}

    class Hook:
        encoding = "utf-8"

        def write(self, text):
            data["second"] = 2

    model.symbols["hook"] = Hook()
    assert model.run(data) == {"first": 1, "second": 2}
    assert capsys.readouterr().err == ""
    assert data == {"first": 1, "second": 2}
