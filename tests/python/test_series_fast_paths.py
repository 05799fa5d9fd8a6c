"""pandas Series cross to and from a model through numpy buffers where they
can: the results, messages and Series built are exactly those of the
item-by-item path. The reference is the same data in object form (an
object-dtype Series, or an index of Python objects), which always takes the
item-by-item path."""

import numpy as np
import pandas as pd
import pytest

MODEL = """
    public reals: array(1..5) of real;
    public ints: array(1..5) of integer;
    public tens: set of integer = {10, 20, 30};
    public by_ten: array(tens) of real;
    public names: set of string = {"a", "b"};
    public by_name: array(names) of real;
    init from "vordapy:" reals, ints, by_ten, by_name end
    init to "vordapy:" reals, ints, by_ten, by_name end
    """


@pytest.fixture
def model(load_source):
    return load_source(MODEL)


def object_form(series):
    """The same entries with Python objects as values and labels."""
    return pd.Series(series.astype(object).to_numpy(), index=pd.Index(list(series.index), dtype=object))


def run(model, capsys, label, series):
    result = model.run({label: series})
    err = capsys.readouterr().err
    return result[label], "".join(line for line in err.splitlines(True) if "not provided" not in line)


SERIES = [
    ("reals", pd.Series([1.5, -2.0, np.nan, 4.0, 0.1])),  # RangeIndex from 0
    ("reals", pd.Series([1.5, 2.5, 3.5], index=pd.RangeIndex(1, 4))),
    ("reals", pd.Series([1.5, 2.5, 3.5], index=pd.RangeIndex(1, 7, 2))),
    ("reals", pd.Series([1.5, 2.5], index=pd.RangeIndex(5, 3, -1))),
    ("reals", pd.Series([7.0, 8.0], index=[5, 2])),
    ("reals", pd.Series([7, 8, 2**53 + 1], index=[1, 2, 3])),  # integers into reals
    ("reals", pd.Series([1.0], index=pd.RangeIndex(2**31 - 1, 2**31))),
    ("reals", pd.Series([1.0, 2.0], index=pd.RangeIndex(2**31 - 1, 2**31 + 1))),  # beyond 32 bits
    ("reals", pd.Series([1.0], index=[2**40])),
    ("reals", pd.Series([1.0, 2.0], index=[1.0, 2.0])),
    ("reals", pd.Series([1.0, 2.0], dtype=np.float32)),
    ("ints", pd.Series([1, -2, 3], index=pd.RangeIndex(1, 4))),
    ("ints", pd.Series([2**31 - 1, -(2**31)], index=[1, 2])),
    ("ints", pd.Series([1, 2**31], index=[1, 2])),  # beyond 32 bits: refused
    ("ints", pd.Series([1.0, 2.0], index=[1, 2])),  # floating values: refused
    ("ints", pd.Series([True, False], index=[1, 2])),
    ("by_ten", pd.Series([1.0, 2.0], index=[10, 30])),  # looked up, not positions
    ("by_ten", pd.Series([1.0, 2.0], index=pd.RangeIndex(10, 40, 20))),
    ("by_ten", pd.Series([1.0], index=[11])),
    ("by_name", pd.Series([1.0, 2.0], index=["b", "a"])),
    ("by_name", pd.Series([1.0], index=[1])),
]


@pytest.mark.parametrize("label,series", SERIES, ids=[f"{label}-{i}" for i, (label, _) in enumerate(SERIES)])
def test_filling_from_a_series_matches_the_item_by_item_form(model, capsys, label, series):
    assert run(model, capsys, label, series) == run(model, capsys, label, object_form(series))


def test_filling_stores_the_values_at_their_labels(model, capsys):
    result, _ = run(model, capsys, "reals", pd.Series([1.5, 2.5, 3.5], index=pd.RangeIndex(1, 7, 2)))
    assert result == {1: 1.5, 2: 0.0, 3: 2.5, 4: 0.0, 5: 3.5}


def test_a_series_with_a_multi_level_index_is_refused_as_before(model, capsys):
    series = pd.Series([1.0, 2.0], index=pd.MultiIndex.from_tuples([(1, "a"), (2, "b")]))
    got = run(model, capsys, "reals", series)
    assert got == run(model, capsys, "reals", object_form(series))
    assert "Unsupported Python type for Vorda conversion" in got[1]


def test_an_empty_series_stores_nothing(model, capsys):
    assert run(model, capsys, "reals", pd.Series([], dtype=float)) == ({i: 0.0 for i in range(1, 6)}, "")


SERIES_MODEL = """
    public reals: array(1..4) of real;
    public ints: array(3..5) of integer;
    public flags: array(1..3) of boolean;
    public steps: set of real = {0.5, 1.5};
    public by_step: array(steps) of real;
    public int_set: set of integer = {10, 30, 20};
    public by_int: array(int_set) of integer;
    public bools: set of boolean = {true, false};
    public by_bool: sparse array(bools) of real;
    public names: set of string = {"b", "a"};
    public by_name: array(names) of real;
    public texts: array(1..2) of string;
    public grid: array(1..2, names) of real;
    public empty: sparse array(1..3) of real;
    reals[1] := 1.5; reals[2] := -0.0; reals[4] := 1e300;
    ints[3] := 7; ints[4] := -2147483647;
    flags[1] := true; flags[3] := true;
    by_step[1.5] := 2.0;
    by_int[30] := 3; by_int[10] := 1;
    by_bool[true] := 1.0;
    by_name["a"] := 2.0;
    texts[2] := "y";
    grid[2, "a"] := 3.0;
    """


def listed_series(entries):
    """The Series built from lists of the keys and values, as pandas infers
    their types: what find_identifier(use_pandas=True) always returned."""
    keys, values = list(entries), list(entries.values())
    if keys and isinstance(keys[0], tuple):
        return pd.Series(values, index=pd.MultiIndex.from_tuples(keys))
    return pd.Series(values, index=pd.Index(keys))


@pytest.mark.parametrize("name", ["reals", "ints", "flags", "by_step", "by_int", "by_bool", "by_name", "texts",
                                  "grid", "empty"])
def test_find_identifier_builds_the_series_of_the_lists(load_source, name):
    model = load_source(SERIES_MODEL)
    model.run()
    got = model.find_identifier(name, True)
    expected = listed_series(model.find_identifier(name))
    pd.testing.assert_series_equal(got, expected, check_index_type=True, check_series_type=True, check_exact=True)
    assert type(got.index) is type(expected.index) and got.dtype == expected.dtype
    assert got.index.dtype == expected.index.dtype
    assert got.values.flags.writeable
