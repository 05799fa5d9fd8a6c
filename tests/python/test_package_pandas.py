"""pandas both ways through the package: Series with a MultiIndex and long
DataFrames fill arrays of any dimension; arrays come back as named Series."""

import pytest

pd = pytest.importorskip("pandas")

import vordapy as vp

SOURCE = """\
public I: set of string;
public J: range = 1..2;
public K: set of integer;
init from "vordapy:" I, K end
public a: array(I, J) of real;
public b: array(I, J, K) of integer;
public c: array(I) of real;
init from "vordapy:" a, b, c end
init to "vordapy:" a, b, c end
"""
SETS = {"I": ["x", "y"], "K": [7, 8]}
A = {("x", 1): 1.5, ("y", 2): 2.5}
B = {("x", 1, 7): 3, ("y", 2, 8): 4}


@pytest.fixture
def model():
    with vp.from_source(SOURCE) as loaded:
        yield loaded


def full(entries, keys):
    return {key: entries.get(key, 0) for key in keys}


def test_series_read_back_are_named_after_the_entity_and_its_index_sets(model):
    vp.run(model, {**SETS, "a": A, "b": B, "c": {"y": 0.5}})
    a = vp.series(model, "a", ["I", "J"])
    assert a.name == "a" and list(a.index.names) == ["I", "J"]
    assert a.to_dict() == full(A, [(i, j) for i in "xy" for j in (1, 2)])
    assert vp.series(model, "c").name == "c"
    with pytest.raises(ValueError, match="2 dimensions, 3 index names"):
        vp.series(model, "a", ["I", "J", "K"])


def test_series_with_a_multi_index_and_long_frames_fill_arrays_of_any_dimension(model):
    first = vp.run(model, {**SETS, "a": A, "b": B, "c": {"y": 0.5}})
    a = vp.series(model, "a", ["I", "J"])
    b_long = vp.series(model, "b", ["I", "J", "K"]).reset_index()          # columns I, J, K, b
    c_long = vp.series(model, "c", ["I"]).rename("value").reset_index()   # columns I, value
    assert list(b_long.columns) == ["I", "J", "K", "b"]
    # Different model state in between, so that the second run must refill.
    vp.run(model, {**SETS, "a": {}, "b": {}, "c": {}})
    again = vp.run(model, {**SETS, "a": a, "b": b_long, "c": c_long})
    assert again == first


def test_a_long_frame_with_only_a_value_column_takes_its_keys_from_the_index(model):
    frame = pd.DataFrame({"value": [9, 8]}, index=pd.MultiIndex.from_tuples([("x", 1, 8), ("y", 1, 7)]))
    output = vp.run(model, {**SETS, "a": {}, "b": frame, "c": {}})
    assert output["b"][("x", 1, 8)] == 9 and output["b"][("y", 1, 7)] == 8


def test_wide_frames_and_plain_series_reach_the_module_unchanged(model):
    wide = pd.DataFrame({1: [1.0, 2.0], 2: [3.0, 4.0]}, index=["x", "y"])
    output = vp.run(model, {**SETS, "a": wide, "b": {}, "c": pd.Series({"x": 5.0})})
    assert output["a"] == {("x", 1): 1.0, ("x", 2): 3.0, ("y", 1): 2.0, ("y", 2): 4.0}
    assert output["c"] == {"x": 5.0, "y": 0.0}
    data = {"a": wide}
    assert vp.to_model_data(data) is data and vp.to_model_data(None) is None
    converted = vp.to_model_data({"a": wide, "b": pd.Series([1], index=pd.MultiIndex.from_tuples([("x", 1)]))})
    assert converted["a"] is wide and converted["b"] == {("x", 1): 1}
    with pytest.raises(TypeError):
        vp.to_model_data([("a", 1)])
