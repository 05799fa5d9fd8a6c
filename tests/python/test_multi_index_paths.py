"""pandas Series with a MultiIndex both ways through levels and codes.

Filling: the module fills an array from such a Series exactly as from the
dict keyed by the index's tuples, {key: value for key, value in
zip(index.tolist(), series.tolist())}, which is what the package handed
over before: the same entries, the same messages, the same entries stored
before a failure.

Reading: find_identifier(name, use_pandas=True) of an array of several
dimensions gives exactly the Series that MultiIndex.from_tuples of the keys
and a list of the values give."""

import numpy as np
import pandas as pd
import pytest

import vordapy as vp

FILL_MODEL = """
    public S: set of string = {"a", "b", "c"};
    public K: set of integer = {30, 10, 20};
    public R: set of real = {0.5, 1.5};
    public B: set of boolean = {true, false};
    public grid: array(S, 1..3) of real;
    public counts: array(K, S) of integer;
    public flags: array(R, B) of boolean;
    public words: array(S, B) of string;
    public cube: sparse array(S, 1..2, K) of real;
    public line: array(1..3) of real;
    init from "vordapy:" grid, counts, flags, words, cube, line end
    init to "vordapy:" grid, counts, flags, words, cube, line end
    """


@pytest.fixture
def fill_model(load_source):
    return load_source(FILL_MODEL)


def keyed(series):
    """The dict the package made of such a Series: the reference."""
    return {tuple(k) if isinstance(k, tuple) else k: v for k, v in zip(series.index.tolist(), series.tolist())}


def run(model, capsys, label, value):
    result = model.run({label: value})
    err = capsys.readouterr().err
    return result[label], "".join(line for line in err.splitlines(True) if "not provided" not in line)


def mi(tuples, **kwargs):
    return pd.MultiIndex.from_tuples(tuples, **kwargs)


FILLS = [
    ("grid", pd.Series([1.5, 2.5, 3.5], index=mi([("b", 2), ("a", 1), ("c", 3)]))),
    ("grid", pd.Series(np.arange(9.0), index=pd.MultiIndex.from_product([["c", "a", "b"], [3, 1, 2]]))),
    ("grid", pd.Series([1, 2**53 + 1], index=mi([("a", 1), ("b", 2)]))),                 # integers into reals
    ("grid", pd.Series([True, False], index=mi([("a", 1), ("b", 2)]))),                  # booleans into reals
    ("grid", pd.Series([1.0, 2.0, 3.0], index=mi([("a", 1), ("x", 2), ("b", 3)]))),      # unknown label
    ("grid", pd.Series([1.0, 2.0, 3.0], index=mi([("a", 1), ("b", 9), ("x", 2)]))),      # beyond the range
    ("grid", pd.Series([1.0, 2.0], index=mi([("a", 1.0), ("b", 2.0)]))),                 # floats for a range
    ("grid", pd.Series([1.0, 2.0, 3.0], index=mi([("a", 1), (np.nan, 2), ("b", 3)]))),   # a NaN label
    ("grid", pd.Series([1.0, 2.0, 3.0], index=mi([("a", 1), ("a", np.nan), ("b", 3)]))),
    ("grid", pd.Series([1.0, 2.0, 3.0, 4.0], index=mi([("a", 1), ("b", 2), ("x", 3), ("a", 1)]))),  # repeated
    ("grid", pd.Series([1.0, 2.0, 3.0], index=mi([("a", 1), ("b", 2), ("a", 1)]))),
    ("grid", pd.Series([1.0, 2.0, 3.0], index=mi([("a", 1), ("x", 2), ("a", 1)]))),      # repeated, then unknown
    ("grid", pd.Series([1.0, 2.0, 3.0], index=mi([("x", 1), ("a", 1), ("x", 1)]))),
    ("grid", pd.Series([1, 2], index=mi([("a", 1), ("a", 1)]))),                           # integers, repeated
    ("grid", pd.Series([1.0, "x", 3.0], index=mi([("a", 1), ("b", 2), ("c", 3)]))),      # object values
    ("grid", pd.Series([1.0, 2.0], dtype=np.float32, index=mi([("a", 1), ("b", 2)]))),
    ("grid", pd.Series([1.0, 2.0], index=mi([(b"a", 1), ("b", 2)]))),                    # unsupported label
    ("grid", pd.Series([1.0, 2.0], index=mi([("a", 1, 5), ("b", 2, 6)]))),               # three levels
    ("grid", pd.Series([], dtype=float, index=mi([], names=["i", "j"]))),
    ("counts", pd.Series([1, -2, 3], index=mi([(30, "a"), (10, "c"), (20, "b")]))),
    ("counts", pd.Series([1, 2**31], index=mi([(30, "a"), (10, "c")]))),                 # beyond 32 bits
    ("counts", pd.Series([1.0, 2.0], index=mi([(30, "a"), (10, "c")]))),                 # reals refused
    ("counts", pd.Series([True, False], index=mi([(30, "a"), (10, "c")]))),
    ("counts", pd.Series([1, 2], index=mi([(np.int32(30), "a"), (np.int8(10), "b")]))),
    ("counts", pd.Series([1, 2], index=mi([(30, "a"), (11, "b")]))),
    ("flags", pd.Series([True, False, True], index=mi([(1.5, True), (0.5, False), (0.5, True)]))),
    ("flags", pd.Series([1, 0], index=mi([(1.5, True), (0.5, False)]))),                 # integers refused
    ("flags", pd.Series([1.5, 0.5], index=mi([(1.5, True), (0.5, False)]))),
    ("flags", pd.Series([True], index=mi([(1, True)]))),                                  # integer into reals
    ("flags", pd.Series([True], index=mi([(0.5, 1)]))),                                   # integer for booleans
    ("words", pd.Series(["x", "y"], index=mi([("a", True), ("c", False)]))),
    ("words", pd.Series([1.0, 2.0], index=mi([("a", True), ("c", False)]))),              # reals refused
    ("cube", pd.Series([1.0, 2.0, 3.0], index=mi([("c", 2, 20), ("a", 1, 30), ("b", 2, 10)]))),
    ("cube", pd.Series([1.0, 2.0], index=mi([("c", 2, 20), ("a", 1, 31)]))),
    ("cube", pd.Series([1.0, 2.0, 3.0, 4.0], index=mi([("c", 2, 20), ("a", 1, 30), ("c", 2, 20), ("a", 1, 31)]))),
    ("line", pd.Series([1.0, 2.0], index=mi([(1, "a"), (2, "b")]))),                     # two levels, 1-D
]


@pytest.mark.parametrize("label,series", FILLS, ids=[f"{label}-{i}" for i, (label, _) in enumerate(FILLS)])
def test_filling_from_a_multi_index_series_matches_the_dict_of_its_tuples(fill_model, capsys, label, series):
    got = run(fill_model, capsys, label, series)
    assert got == run(fill_model, capsys, label, keyed(series))


def test_repeated_keys_keep_the_order_of_their_first_entry_and_the_last_value(fill_model, capsys):
    series = pd.Series([1.0, 2.0, 3.0, 4.0], index=mi([("c", 2, 20), ("a", 1, 30), ("c", 2, 20), ("b", 1, 10)]))
    got, err = run(fill_model, capsys, "cube", series)
    assert err == "" and list(got.items()) == [(("c", 2, 20), 3.0), (("a", 1, 30), 2.0), (("b", 1, 10), 4.0)]
    assert list(got.items()) == list(run(fill_model, capsys, "cube", keyed(series))[0].items())


def test_entries_before_a_bad_label_are_stored_and_the_message_names_it(fill_model, capsys):
    series = pd.Series([1.0, 2.0, 3.0], index=mi([("a", 1), ("x", 2), ("b", 3)]))
    result, err = run(fill_model, capsys, "grid", series)
    assert result[("a", 1)] == 1.0 and result[("b", 3)] == 0.0
    assert "Index value not found in array index set" in err


def test_a_label_that_no_entry_uses_does_not_fail(fill_model, capsys):
    full = pd.Series([1.0, 2.0, 3.0], index=mi([("a", 1), ("x", 2), ("b", 3)]))
    part = full[full != 2.0]  # the level keeps "x"
    assert "x" in part.index.levels[0]
    result, err = run(fill_model, capsys, "grid", part)
    assert err == "" and result[("a", 1)] == 1.0 and result[("b", 3)] == 3.0


@pytest.mark.parametrize("codes_dtype", [np.int8, np.int16, np.int32, np.int64])
def test_codes_of_every_width_give_the_same_entries(fill_model, capsys, codes_dtype):
    levels = [pd.Index(["c", "b", "a"]), pd.Index([3, 1, 2])]
    codes = [np.array([0, 2, 1], dtype=codes_dtype), np.array([1, 2, 0], dtype=codes_dtype)]
    series = pd.Series([1.0, 2.0, 3.0], index=pd.MultiIndex(levels=levels, codes=codes))
    result, err = run(fill_model, capsys, "grid", series)
    assert err == "" and (result[("c", 1)], result[("a", 2)], result[("b", 3)]) == (1.0, 2.0, 3.0)


def test_vp_run_hands_the_series_over_and_to_model_data_still_converts(fill_model, capsys):
    series = pd.Series([1.5, 2.5], index=mi([("b", 2), ("a", 1)]))
    assert vp.run(fill_model, {"grid": series}, check=False)["grid"] == run(fill_model, capsys, "grid", keyed(series))[0]
    assert vp.to_model_data({"grid": series})["grid"] == keyed(series)


READ_MODEL = """
    public S: set of string = {"b", "é", "a", "B", ""};
    public K: set of integer = {30, -10, 20};
    public R: set of real = {1.5, -0.5, 1e300};
    public B: set of boolean = {true, false};
    public by_names: array(S, 1..3) of real;
    public by_ints: sparse array(K, S) of integer;
    public by_reals: sparse array(R, B) of boolean;
    public texts: sparse array(B, S) of string;
    public cube: sparse array(S, 2..4, K) of real;
    public empty: sparse array(S, K) of real;
    public sparse_grid: sparse array(1..1000, 1..1000) of integer;
    by_names["é", 2] := 1.0; by_names["a", 3] := 2.0;
    by_ints[30, "b"] := 3; by_ints[-10, "a"] := -4; by_ints[20, "b"] := 5;
    by_reals[1e300, true] := true; by_reals[-0.5, false] := false; by_reals[1.5, false] := true;
    texts[true, "B"] := "x"; texts[false, ""] := "y";
    cube["b", 4, 20] := 1.0; cube["a", 2, 30] := 2.0; cube["b", 2, -10] := 3.0;
    sparse_grid[999, 3] := 1; sparse_grid[2, 1000] := 2; sparse_grid[2, 7] := 3;
    """


def tupled(series_as_dict):
    """The Series of the lists of keys and values: the reference."""
    keys, values = list(series_as_dict), list(series_as_dict.values())
    return pd.Series(values, index=pd.MultiIndex.from_tuples(keys))


@pytest.mark.parametrize("name", ["by_names", "by_ints", "by_reals", "texts", "cube", "sparse_grid"])
def test_find_identifier_builds_the_multi_index_of_the_tuples(load_source, name):
    model = load_source(READ_MODEL)
    model.run()
    got, expected = model.find_identifier(name, True), tupled(model.find_identifier(name))
    pd.testing.assert_series_equal(got, expected, check_exact=True, check_index_type=True, check_series_type=True)
    assert got.index.equals(expected.index) and got.dtype == expected.dtype
    assert got.index.names == expected.index.names
    for mine, theirs in zip(got.index.levels, expected.index.levels):
        assert mine.dtype == theirs.dtype and mine.tolist() == theirs.tolist()
    for mine, theirs in zip(got.index.codes, expected.index.codes):
        assert mine.dtype == theirs.dtype and np.array_equal(mine, theirs)
    assert got.index.tolist() == list(model.find_identifier(name))  # the runtime's order of entries


def test_an_empty_array_of_several_dimensions_gives_the_empty_series_as_before(load_source):
    model = load_source(READ_MODEL)
    model.run()
    got = model.find_identifier("empty", True)
    assert len(got) == 0 and got.index.nlevels == 2 and got.dtype == object
