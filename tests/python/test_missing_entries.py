"""Entries of dense input arrays that the data never gave: reading one ends
the run with ERROR naming the entry and the place that reads it, whatever
form the data came in; a default, a sparse array, an entry never read and
an entry the model assigns are no error; strict runs end at the block."""

import pandas as pd
import pytest

import vordapy as vp
from vordapy._cli import main

# The issue's case: three of the four costs given; the fourth would read 0.
FACILITY = """
public F: set of string;
public C: set of string;
public cost: {kind}array(F, C) of real{default};
public total: real;
init from "{stream}" F, C, cost end
total := sum(f in F, c in C) cost[f, c];
init to "vordapy:" total end
"""
SETS = {"F": ["a", "b"], "C": ["u", "v"]}
THREE = {("a", "u"): 1.0, ("a", "v"): 2.0, ("b", "u"): 3.0}
READ_AT = (7, 34)  # cost[f, c] in the sum

LEVELS = """
public level: array(1..3) of integer;
public total: integer;
init from "vordapy:" level end
total := level[1] + level[2] + level[3];
init to "vordapy:" total end
"""


def facility(kind="", default="", stream="vordapy:"):
    return vp.from_source(FACILITY.format(kind=kind, default=default, stream=stream), name="facility")


def run_error(model, data, **options):
    with pytest.raises(vp.RunError) as caught:
        vp.run(model, data, **options)
    failure = caught.value
    assert failure.exec_status is vp.ExecStatus.ERROR
    return failure


def wide_frame():
    # The column "v" has no row "b": a NaN-free frame over two columns.
    return pd.DataFrame({"u": [1.0, 3.0]}, index=["a", "b"])


def pivoted():
    # The long rows pivoted: the cell ("b", "v") that no row gave is NaN.
    rows = pd.DataFrame({"F": ["a", "a", "b"], "C": ["u", "v", "u"], "cost": [1.0, 2.0, 3.0]})
    return rows.pivot(index="F", columns="C", values="cost")


MISSING_CASES = [
    # (name, model source, data, the message)
    ("2-D from a dict", FACILITY, {**SETS, "cost": THREE}, 'cost["b", "v"] has no value'),
    ("2-D from a MultiIndex Series", FACILITY,
     {**SETS, "cost": pd.Series(THREE.values(), index=pd.MultiIndex.from_tuples(THREE.keys()))},
     'cost["b", "v"] has no value'),
    ("2-D from a long DataFrame", FACILITY,
     {**SETS, "cost": pd.DataFrame({"F": ["a", "a", "b"], "C": ["u", "v", "u"], "cost": [1.0, 2.0, 3.0]})},
     'cost["b", "v"] has no value'),
    ("2-D from a wide DataFrame", FACILITY, {**SETS, "cost": wide_frame()}, 'cost["a", "v"] has no value'),
    ("2-D from a pivoted DataFrame, NaN where a row was left out", FACILITY, {**SETS, "cost": pivoted()},
     'cost["b", "v"] has no value'),
    ("2-D, the label not given at all", FACILITY, dict(SETS), 'cost["a", "u"] has no value'),
    ("1-D from a list", LEVELS, {"level": [5, 6]}, "level[3] has no value"),
    ("1-D from a Series", LEVELS, {"level": pd.Series([5, 7], index=[1, 3])}, "level[2] has no value"),
    ("1-D from a dict", LEVELS, {"level": {2: 6, 3: 7}}, "level[1] has no value"),
]


@pytest.mark.parametrize("source, data, message", [c[1:] for c in MISSING_CASES], ids=[c[0] for c in MISSING_CASES])
def test_reading_an_entry_never_given_is_an_error_naming_it(source, data, message):
    name = "facility" if source is FACILITY else "levels"
    with vp.from_source(source.format(kind="", default="", stream="vordapy:"), name=name) as model:
        failure = run_error(model, data, check=True)
        error = failure.errors[0]
        assert error.text == message
        assert (error.file, error.line) == (f"{name}.vd", 7 if source is FACILITY else 5)
        assert f"{name}.vd:{error.line}:{error.column}: run-time error: {message}" in str(failure)


@pytest.mark.parametrize("kind, default, total", [
    ("", " default 10", 16.0),      # the missing entry reads the default
    ("", " default -1", 5.0),
    ("sparse ", "", 6.0),           # a sparse array reads 0 for what it lacks
    ("sparse ", " default 10", 16.0),
])
def test_a_default_or_a_sparse_array_reads_its_value_for_missing_entries(kind, default, total):
    with facility(kind, default) as model:
        assert vp.run(model, {**SETS, "cost": THREE}) == {"total": total}
        assert vp.run(model, {**SETS, "cost": THREE}, strict=True) == {"total": total}


def test_the_nan_cell_of_a_pivoted_frame_takes_the_default():
    with facility(default=" default 10") as model:
        assert vp.run(model, {**SETS, "cost": pivoted()}) == {"total": 16.0}


def test_a_complete_array_and_an_entry_never_read_are_no_error():
    with facility() as model:
        assert vp.run(model, {**SETS, "cost": {**THREE, ("b", "v"): 4.0}}) == {"total": 10.0}
    source = """
    public F: set of string;
    public cost: array(F, F) of real;
    init from "vordapy:" F, cost end
    public diagonal: real = cost["a", "a"] + cost["b", "b"];
    init to "vordapy:" diagonal end
    """
    with vp.from_source(source, name="diagonal") as model:
        assert vp.run(model, {"F": ["a", "b"], "cost": {("a", "a"): 1.0, ("b", "b"): 2.0}}) == {"diagonal": 3.0}


def test_entries_the_model_assigns_count_as_given():
    source = """
    public F: set of string;
    public cost: array(F) of real;
    public early: array(1..2) of real;
    early[1] := 5;                       // before the block: kept, given
    init from "vordapy:" F, cost, early end
    for f in F | f <> "a" do cost[f] := 9; end
    public total: real = sum(f in F) cost[f] + early[1] + early[2];
    init to "vordapy:" total end
    """
    with vp.from_source(source, name="assigned") as model:
        assert vp.run(model, {"F": ["a", "b", "c"], "cost": {"a": 1.0}, "early": {2: 2.0}}) == {"total": 26.0}


def test_a_copy_of_an_incomplete_array_keeps_its_missing_entries():
    source = """
    public F: set of string;
    public cost: array(F) of real;
    public copy: array(F) of real;
    init from "vordapy:" F, cost end
    copy := cost;
    public first: real = copy["a"];
    public second: real = copy["b"];
    """
    with vp.from_source(source, name="copied") as model:
        failure = run_error(model, {"F": ["a", "b"], "cost": {"a": 1.0}})
        assert [e.text for e in failure.errors] == ['copy["b"] has no value']


def test_strict_ends_the_run_at_the_block_even_for_an_entry_never_read():
    source = FACILITY.replace("total := sum(f in F, c in C) cost[f, c];", 'total := cost["a", "u"];')
    with vp.from_source(source.format(kind="", default="", stream="vordapy:"), name="facility") as model:
        assert vp.run(model, {**SETS, "cost": THREE}) == {"total": 1.0}
        for params in (None, {}, ""):
            failure = run_error(model, {**SETS, "cost": THREE}, params=params, strict=True)
            assert [(e.line, e.column, e.text) for e in failure.errors] == [(6, 1, 'cost["b", "v"] has no value')]
        assert model.exec_status is vp.ExecStatus.ERROR
        # The run parameter strict passes: in a parameter text too.
        failure = run_error(model, {**SETS, "cost": THREE}, params="data.strict=true")
        assert failure.errors[0].line == 6
        assert vp.run(model, {**SETS, "cost": THREE}, params="data.strict=false") == {"total": 1.0}


def test_strict_keeps_the_callers_parameters():
    source = "param N = 1;\npublic v: array(1..N) of integer;\ninit from \"vordapy:\" v end\n"
    with vp.from_source(source, name="sized") as model:
        assert vp.run(model, {"v": [1, 2]}, params={"N": 2}, strict=True) == {}
        assert vp.run(model, {"v": [1, 2]}, params="N=2", strict=True) == {}
        failure = run_error(model, {"v": [1, 2]}, params={"N": 3}, strict=True)
        assert failure.errors[0].text == "v[3] has no value"


def test_an_unknown_data_run_parameter_is_an_error():
    with facility() as model:
        failure = run_error(model, {**SETS, "cost": THREE}, params="data.strictly=true")
        assert "there is no run parameter 'data.strictly'" in str(failure)


def test_a_text_data_file_feeds_the_same_rule(tmp_path):
    block = tmp_path / "costs.txt"
    block.write_text('F: {"a", "b"}\nC: {"u", "v"}\ncost: [("a", "u") 1, ("a", "v") 2, ("b", "u") 3]\n')
    with facility(stream=block.as_posix()) as model:
        failure = run_error(model, None)
        assert [(e.line, e.column, e.text) for e in failure.errors] == [(*READ_AT, 'cost["b", "v"] has no value')]
    with facility(default=" default 0", stream=block.as_posix()) as model:
        assert vp.run(model) == {"total": 6.0}


def test_a_binary_data_file_feeds_the_same_rule(tmp_path, capsys):
    source = tmp_path / "facility.vd"
    source.write_text(FACILITY.format(kind="", default="", stream="vordapy:"))
    # Lists come back from the binary format as int-keyed dicts: the sets go as sets.
    vp.write_binary(tmp_path / "in.bin", {"F": {"a", "b"}, "C": {"u", "v"}, "cost": THREE})
    assert main(["compile", "-o", str(tmp_path / "facility.bim"), str(source)]) == 0
    assert main(["run", str(tmp_path / "facility.bim"), "--input", str(tmp_path / "in.bin")]) != 0
    assert 'facility.vd:7:34: run-time error: cost["b", "v"] has no value' in capsys.readouterr().err


def test_scenarios_report_the_missing_entry_of_each_run():
    with facility() as model:
        results = vp.run_scenarios(model, [{"data": {"cost": THREE}}, {"data": {"cost": {**THREE, ("b", "v"): 4}}}],
                                   data=SETS, threads=1)
        assert [r.ok for r in results] == [False, True]
        assert results[0].error.errors[0].text == 'cost["b", "v"] has no value'
        assert results[1].output == {"total": 10.0}


@pytest.mark.parametrize("source, message", [
    ("public x: real default 0;", "only an array of integer, real, string or boolean has a default"),
    ("uses vdsystem;\npublic a: array(1..2) of text default 0;", "only an array of integer, real, string or boolean has a default"),
    ("public a: array(1..2) of integer default 1.5;", "default of 'a' is real, expected integer"),
    ("public a: array(1..2) of real default \"x\";", "default of 'a' is string, expected real"),
    ("public n = 2;\npublic a: array(1..2) of real default n;", "the default of 'a' must be a literal"),
])
def test_a_default_is_a_literal_of_a_basic_arrays_element_type(source, message):
    with pytest.raises(vp.CompileError) as caught:
        vp.from_source(source, name="bad")
    assert any(d.text == message for d in caught.value.diagnostics), caught.value.messages


def test_default_is_still_a_name():
    with vp.from_source("public default: integer = 3;\npublic a: array(1..2) of boolean default true;\n"
                        "public s: array(1..2) of string default \"-\";\n"
                        "init to \"vordapy:\" default, a, s end\n", name="named") as model:
        assert vp.run(model) == {"default": 3, "a": {1: True, 2: True}, "s": {1: "-", 2: "-"}}


# An array over a compound set has an entry per member; the data gives the
# costs of two of the three arcs.
ARCS_MODEL = """
public ARCS: set of (string, string);
public cost: {kind}array(ARCS) of real{default};
public total: real;
init from "vordapy:" ARCS, cost end
total := sum((i, j) in ARCS) cost[i, j];
init to "vordapy:" total end
"""
ARCS = [("s", "a"), ("a", "t"), ("s", "t")]
TWO_COSTS = {("s", "a"): 1.0, ("a", "t"): 2.0}


@pytest.mark.parametrize("cost", [
    TWO_COSTS,
    pd.Series(TWO_COSTS.values(), index=pd.MultiIndex.from_tuples(TWO_COSTS.keys())),
], ids=["dict", "Series"])
def test_an_array_over_a_compound_set_names_the_member_it_was_not_given(cost):
    with vp.from_source(ARCS_MODEL.format(kind="", default=""), name="arcs") as model:
        failure = run_error(model, {"ARCS": ARCS, "cost": cost})
        assert failure.errors[0].text == 'cost["s", "t"] has no value'
        assert vp.run(model, {"ARCS": ARCS, "cost": {**TWO_COSTS, ("s", "t"): 4.0}})["total"] == 7.0


@pytest.mark.parametrize("kind, default, total", [("sparse ", "", 3.0), ("", " default 10", 13.0)])
def test_an_array_over_a_compound_set_with_a_default_or_sparse_reads_it(kind, default, total):
    with vp.from_source(ARCS_MODEL.format(kind=kind, default=default), name="arcs") as model:
        assert vp.run(model, {"ARCS": ARCS, "cost": TWO_COSTS})["total"] == total


def test_strict_names_the_missing_member_of_an_array_over_a_compound_set():
    with vp.from_source(ARCS_MODEL.format(kind="", default=""), name="arcs") as model:
        failure = run_error(model, {"ARCS": ARCS, "cost": TWO_COSTS}, strict=True)
        assert failure.errors[0].text == 'cost["s", "t"] has no value'
