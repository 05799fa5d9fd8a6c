"""Compound sets (sets of tuples) between Python and models: filled from a
set or list of tuples, a pandas MultiIndex or the rows of a DataFrame's
columns, given back as a set of tuples or a MultiIndex; arrays over them
keyed by tuples; the binary data format."""

import numpy as np
import pandas as pd
import pytest

import _vordapy as vp
import vordapy

MODEL = """
public ARCS: set of (string, integer);
public cost: array(ARCS) of real default 0;  // arcs without a cost read 0
init from "vordapy:" ARCS, cost end
public total: real = sum((i, j) in ARCS) cost[i, j] * j;
public members: string;
for (i, j) in ARCS do members := members + i + str(j) + " "; end
init to "vordapy:" ARCS, cost, total, members end
"""

ARCS = [("a", 1), ("b", 2), ("a", 3)]


@pytest.fixture
def model(load_source):
    return load_source(MODEL)


@pytest.mark.parametrize("given", [
    set(ARCS),
    ARCS + [("a", 1)],                                     # repeated members count once
    tuple(ARCS),
    pd.MultiIndex.from_tuples(ARCS),
    pd.DataFrame({"src": ["a", "b", "a"], "dst": [1, 2, 3]}),  # the rows of its (key) columns
    iter([["a", 1], ["b", 2], ["a", 3]]),                   # members as lists
], ids=["set", "list", "tuple", "multiindex", "dataframe", "iterator"])
def test_compound_sets_are_filled_from_python(model, given):
    out = model.run({"ARCS": given, "cost": {("a", 1): 1.5, ("a", 3): 2.0}})
    assert model.exec_status == vp.ExecStatus.OK
    assert out["ARCS"] == set(ARCS)
    assert out["cost"] == {("a", 1): 1.5, ("b", 2): 0.0, ("a", 3): 2.0}
    assert out["total"] == 1.5 + 6.0
    if not isinstance(given, set):  # an ordered source keeps its order
        assert out["members"] == "a1 b2 a3 "


def test_compound_sets_are_given_back_as_sets_of_tuples_or_a_multiindex(model):
    model.run({"ARCS": ARCS})
    assert model.find_identifier("ARCS") == set(ARCS)
    index = model.find_identifier("ARCS", use_pandas=True)
    assert isinstance(index, pd.MultiIndex)
    assert list(index) == ARCS
    series = model.find_identifier("cost", use_pandas=True)
    assert list(series.index) == ARCS and list(series) == [0.0, 0.0, 0.0]


def test_an_empty_compound_set_reads_as_an_empty_set(load_source):
    model = load_source("public E: set of (string, string);")
    model.run()
    assert model.find_identifier("E") == set()
    assert len(model.find_identifier("E", use_pandas=True)) == 0


@pytest.mark.parametrize("given,message", [
    ([("a",)], "A member of a set of 2-tuples is a tuple of 2 values"),
    ([("a", 1, 2)], "A member of a set of 2-tuples is a tuple of 2 values"),
    (["a1"], "A member of a set of 2-tuples is a tuple of 2 values"),
    ([("a", "1")], None),                                   # "1" is an integer's text: accepted
    ([(1, 1)], "bad cast"),
    (pd.DataFrame({"src": ["a"]}), "A DataFrame for a set of 2-tuples needs 2 columns"),
])
def test_unusable_members_are_named(model, capfd, given, message):
    model.run({"ARCS": given})
    err = capfd.readouterr().err
    if message is None:
        assert model.find_identifier("ARCS") == {("a", 1)}
    else:
        assert f"vordapy: failed to initialize 'ARCS': {message}" in err


def test_array_keys_outside_the_members_are_refused(model, capfd):
    model.run({"ARCS": ARCS, "cost": {("b", 1): 1.0}})
    assert "failed to initialize 'cost': Failed to set array element" in capfd.readouterr().err
    model.run({"ARCS": ARCS, "cost": {("z", 1): 1.0}})
    assert "failed to initialize 'cost': Index value not found in array index set" in capfd.readouterr().err


def test_the_package_fills_arrays_over_compound_sets_from_a_series(load_source):
    model = vordapy.from_source(MODEL)
    with model:
        cost = pd.Series([1.5, 2.0], index=pd.MultiIndex.from_tuples([("a", 1), ("a", 3)]))
        out = vordapy.run(model, {"ARCS": pd.MultiIndex.from_tuples(ARCS), "cost": cost})
        assert out["total"] == 7.5


@pytest.mark.parametrize("value", [
    {("a", "b"), ("b", "c")},
    {("a", 1, 2.5, True)},
    {("x", "y")},
])
def test_sets_of_tuples_round_trip_through_the_binary_format(tmp_path, value):
    data = {"S": value, "plain": {1, 2}, "keyed": {("a", "b"): 1.0}}
    assert vp.from_binary(vp.to_binary(data)) == data
    path = tmp_path / "data.bin"
    vp.write_binary(path, data)
    assert vp.read_binary(path) == data


def test_a_set_of_tuples_is_written_as_indices_without_values():
    # OPENLST, OPENNDX "a" "b" CLOSENDX, CLOSELST
    assert vp.to_binary({"S": {("a", "b")}}).hex() == "e1a153e2e4a161a162e5e3"


def test_a_set_mixing_tuples_and_scalars_is_refused():
    with pytest.raises(RuntimeError, match="A set mixes tuples and other values"):
        vp.to_binary({"S": {1, ("a", "b")}})


def test_a_compound_set_read_from_the_binary_format_fills_a_model(model):
    data = vp.from_binary(vp.to_binary({"ARCS": set(ARCS), "cost": {("b", 2): 4.0}}))
    out = model.run(data)
    assert out["ARCS"] == set(ARCS) and out["total"] == 8.0


def test_the_package_reads_members_in_order_and_names_no_positions(load_source):
    model = load_source("""
        public ARCS: set of (string, integer) = {("b", 2), ("a", 1), ("b", 1)};
        public cost: array(ARCS) of real;
    """)
    model.run()
    assert vordapy.ordered(model, "ARCS") == [("b", 2), ("a", 1), ("b", 1)]
    assert vordapy.index_sets(model, "cost") == [None, None]


INTEGER_PAIRS = """
public ARCS: set of (integer, integer);
public order: string;
init from "vordapy:" ARCS end
for (i, j) in ARCS do order := order + str(i) + "-" + str(j) + " "; end
init to "vordapy:" ARCS, order end
"""


@pytest.mark.parametrize("frame", [
    pd.DataFrame({"src": [3, 1, 3, 1], "dst": [1, 2, 2, 2]}),                         # int64 columns, read in place
    pd.DataFrame({"src": [3, 1, 3, 1], "dst": [1, 2, 2, 2]}).astype("int32"),         # other widths: row by row
    pd.DataFrame({"src": [3, 1, 3, 1], "dst": [1, 2, 2, 2]}, index=[9, 8, 7, 6]),     # the index is no key
], ids=["int64", "int32", "index"])
def test_integer_key_columns_fill_a_set_as_their_rows_do(load_source, frame):
    model = load_source(INTEGER_PAIRS)
    out = model.run({"ARCS": frame})
    assert model.exec_status == vp.ExecStatus.OK
    assert out["ARCS"] == {(3, 1), (1, 2), (3, 2)}
    assert out["order"] == "3-1 1-2 3-2 "  # the rows' order, a repeated row once


def test_integer_key_columns_of_many_rows_fill_a_set_as_their_rows_do(load_source):
    # More rows than one hand-over takes, with rows repeated across them.
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({"src": rng.integers(0, 60, 9000), "dst": rng.integers(0, 60, 9000)})
    model = load_source(INTEGER_PAIRS)
    in_place = model.run({"ARCS": frame})["order"]
    assert in_place == model.run({"ARCS": frame.astype("int32")})["order"]
    assert in_place == "".join(f"{s}-{d} " for s, d in dict.fromkeys(zip(frame["src"], frame["dst"])))


def test_integer_key_columns_outside_32_bits_are_named_as_rows_are(load_source, capfd):
    model = load_source(INTEGER_PAIRS)
    model.run({"ARCS": [(1, 2**40)]})
    by_rows = capfd.readouterr().err
    model.run({"ARCS": pd.DataFrame({"src": [1], "dst": [2**40]})})
    assert capfd.readouterr().err == by_rows and "failed to initialize 'ARCS'" in by_rows


@pytest.mark.parametrize("index", [
    pd.MultiIndex.from_tuples([("b", 2), ("a", 1), ("b", 2), ("a", 3)]),               # repeated: as its tuples
    pd.MultiIndex.from_tuples([("b", 2), ("a", 1), ("a", 3), ("c", 9)])[:3],           # a label no entry uses
    pd.MultiIndex.from_arrays([["b", "a", "a"], [2, 1, 3]]),
], ids=["repeated", "unused label", "arrays"])
def test_a_multiindex_fills_a_set_as_its_tuples_do(load_source, index):
    model = load_source(MODEL.replace("cost, total, members end", "members end"))
    out = model.run({"ARCS": index})
    assert model.exec_status == vp.ExecStatus.OK
    assert out["ARCS"] == {("b", 2), ("a", 1), ("a", 3)}
    assert out["members"] == "b2 a1 a3 "


@pytest.mark.parametrize("tuples", [
    [("a", 1), ("b", "x"), ("c", 2.5)],
    [("a", 1), ("a", 1), ("b", "x"), ("a", 1)],  # repeated around the failure
])
def test_a_multiindex_label_that_fails_is_named_as_its_tuple_would_be(model, capfd, tuples):
    model.run({"ARCS": tuples})
    by_tuples = capfd.readouterr().err
    model.run({"ARCS": pd.MultiIndex.from_tuples(tuples)})
    assert capfd.readouterr().err == by_tuples and "failed to initialize 'ARCS'" in by_tuples


def test_attributes_of_variables_over_a_compound_set_are_sent_for_its_members_only(load_source):
    # Position values s, a, b by a, b, t make nine pairs; five are arcs.
    model = load_source("""
    public NODES: set of string;
    public ARCS: set of (string, string);
    public cost: array(ARCS) of real;
    public cap: array(ARCS) of real;
    public supply: array(NODES) of real default 0;
    init from "vordapy:" NODES, ARCS, cost, cap, supply end
    public flow: array(ARCS) of decision;
    for (i, j) in ARCS do flow[i, j].ub := cap[i, j]; end
    public balance: array(NODES) of constraint;
    for n in NODES do
      balance[n] := sum(j in ARCS(n, *)) flow[n, j] - sum(i in ARCS(*, n)) flow[i, n] = supply[n];
    end
    minimise sum((i, j) in ARCS | cost[i, j] > 0) cost[i, j] * flow[i, j];
    init to "vordapy:" flow.sol, flow.ub end
    """)
    arcs = pd.DataFrame({"i": ["s", "s", "a", "b", "a"], "j": ["a", "b", "t", "t", "b"],
                         "cost": [1.0, 4.0, 3.0, 1.0, 1.0], "cap": [4.0, 3.0, 2.0, 5.0, 2.0]})
    by_arc = arcs.set_index(["i", "j"])
    out = model.run({"NODES": ["s", "a", "b", "t"], "ARCS": arcs[["i", "j"]], "cost": by_arc["cost"],
                     "cap": by_arc["cap"], "supply": {"s": 5, "t": -5}})
    assert model.exec_status == vp.ExecStatus.OK
    # the optimum 19: s-a 4, a-b 2, a-t 2, s-b 1, b-t 3
    shipped = {("s", "a"): 4.0, ("s", "b"): 1.0, ("a", "t"): 2.0, ("b", "t"): 3.0, ("a", "b"): 2.0}
    assert out["flow.sol"] == pytest.approx(shipped)
    assert out["flow.ub"] == dict(zip(by_arc.index, by_arc["cap"]))
    assert model.find_identifier("flow.sol") == out["flow.sol"]
