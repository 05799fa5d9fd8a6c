"""Failures say what went wrong: input that does not fit an array names the
label, the key at fault and what was expected; a model that cannot be
loaded says why in the exception's text; vp.series, find_identifier and
export_problem name what they were given."""

import numpy as np
import pandas as pd
import pytest

import vordapy as vp
from vordapy._cli import main

PLANNING = """
public PRODUCTS: set of string;
public PERIODS: set of integer;
public demand: array(PRODUCTS, PERIODS) of real;
public cost: array(PRODUCTS) of real;
public after: integer;
public weights: list of real;
init from "vordapy:" PRODUCTS, PERIODS, demand, cost, after, weights end
init to "vordapy:" after end
"""

SETS = {"PRODUCTS": ["p001", "p002"], "PERIODS": [1, 2], "after": 42, "weights": []}

SHAPES_2D = ("a DataFrame for 'demand' is wide (rows PRODUCTS, columns PERIODS) or long: 2 key columns "
             "(PRODUCTS, PERIODS) and a value column named 'demand' or 'value'")
SHAPES_1D = ("a DataFrame for 'cost' has one key column and a value column named 'cost' or 'value' "
             "(or the value column alone, keyed by the frame's index)")

BAD_INPUTS = [
    pytest.param("demand", pd.Series({"p001": 1.0, "p002": 2.0}),
                 "Failed to set array element: 'demand' has 2 index sets (PRODUCTS, PERIODS), the key 'p001' has "
                 "1 part; a Series for it has a MultiIndex of 2 levels", id="1-D Series for a 2-D array"),
    pytest.param("demand", pd.Series([1.0], index=pd.MultiIndex.from_tuples([(1, "p001")])),
                 "Index value not found in array index set: the part 1 of the key (1, 'p001') is not in PRODUCTS, "
                 "index set 1 of 'demand', which holds strings, not integers; keys are (PRODUCTS, PERIODS)",
                 id="MultiIndex levels swapped"),
    pytest.param("demand", pd.Series([1.0], index=pd.MultiIndex.from_tuples([("p009", 1)])),
                 "Index value not found in array index set: the part 'p009' of the key ('p009', 1) is not in "
                 "PRODUCTS, index set 1 of 'demand'; keys are (PRODUCTS, PERIODS)", id="unknown product"),
    pytest.param("cost", {"p001": "abc"},
                 "bad cast: 'cost' holds reals, the value at key 'p001' is 'abc' (a str)", id="string for a real"),
    pytest.param("cost", pd.DataFrame({"product": ["p001"], "period": [1], "cost": [1.0]}),
                 "Unsupported Python type for Vorda conversion: 'cost' has 1 index set (PRODUCTS), the key "
                 "('p001', 1) has 2 parts (the DataFrame's key columns product, period, value column 'cost': "
                 f"period is one too many); {SHAPES_1D}", id="3-column long DataFrame for a 1-D array"),
    pytest.param("cost", pd.DataFrame({"a": [1], "b": [2], "c": [3]}),
                 "Cannot initialize array from Python object: 'cost' has 1 index set (PRODUCTS), it was given a "
                 f"DataFrame with the columns ['a', 'b', 'c'] and no value column; {SHAPES_1D}",
                 id="3-column DataFrame without a value column for a 1-D array"),
    pytest.param("demand", pd.DataFrame({"PRODUCTS": ["p001"], "PERIODS": [1], "site": ["x"], "demand": [1.0]}),
                 "Index tuple size does not match array dimension: 'demand' has 2 index sets (PRODUCTS, PERIODS), "
                 "the key ('p001', 1, 'x') has 3 parts (the DataFrame's key columns PRODUCTS, PERIODS, site, value "
                 f"column 'demand': site is one too many); {SHAPES_2D}", id="extra column in a long DataFrame"),
    pytest.param("demand", pd.DataFrame({"PRODUCTS": ["p001"], "value": [1.0]}),
                 "Multi-dimensional array requires tuple keys: 'demand' has 2 index sets (PRODUCTS, PERIODS), the "
                 "key 'p001' has 1 part (the DataFrame's key columns PRODUCTS, value column 'value': one too few, "
                 f"none for PERIODS); {SHAPES_2D}", id="long DataFrame a column short"),
    pytest.param("demand", {("p001",): 1.0},
                 "Index tuple size does not match array dimension: 'demand' has 2 index sets (PRODUCTS, PERIODS), "
                 "the key ('p001',) has 1 part", id="dict key a part short"),
    pytest.param("demand", pd.DataFrame({1: [1.0]}, index=["zz"]),
                 "Index value not found in array index set: row label 'zz' is not in PRODUCTS, index set 1 of "
                 "'demand'; keys are (PRODUCTS, PERIODS)", id="wide DataFrame, unknown row"),
    pytest.param("demand", [1.0, 2.0],
                 "Failed to set array element: 'demand' has 2 index sets (PRODUCTS, PERIODS), a list gives 1-part "
                 "keys (positions); 'demand' takes a dict keyed by (PRODUCTS, PERIODS) tuples, a Series with a "
                 "MultiIndex of 2 levels, a 2-dimensional numpy array or a DataFrame", id="list for a 2-D array"),
    pytest.param("demand", np.array([1.0]),
                 "NumPy array dimensions do not match Vorda array: 'demand' has 2 index sets (PRODUCTS, PERIODS), "
                 "the numpy array has 1 dimension", id="1-D numpy array for a 2-D array"),
    pytest.param("cost", {b"p001": 1.0},
                 "Unsupported Python type for Vorda conversion: the key b'p001' of 'cost' is a bytes; keys are "
                 "int, float, str or bool", id="bytes key"),
    pytest.param("cost", {1, 2},
                 "Cannot initialize array from Python object: 'cost' has 1 index set (PRODUCTS), it was given a "
                 "set; 'cost' takes a dict keyed by PRODUCTS, a list, tuple or numpy array by position, a Series "
                 "or a DataFrame", id="set for an array"),
    pytest.param("demand", pd.DataFrame({1: ["x"]}, index=["p001"]),
                 "bad cast: 'demand' holds reals, the value at row 'p001', column 1 is 'x' (a str)",
                 id="string in a wide DataFrame"),
    pytest.param("demand", pd.Series(["x"], index=pd.MultiIndex.from_tuples([("p001", 2)])),
                 "bad cast: 'demand' holds reals, the value at key ('p001', 2) is 'x' (a str)",
                 id="string in a MultiIndex Series"),
    pytest.param("after", "many", "bad cast: 'after' is an integer (32-bit), it was given 'many' (a str)",
                 id="string for an integer scalar"),
    pytest.param("PERIODS", [1, "two"],
                 "bad cast: 'PERIODS' is a set of integers (32-bit), its item 2 is 'two' (a str)",
                 id="string in a set of integers"),
    pytest.param("weights", (0.5, None),
                 "bad cast: 'weights' is a list of reals, its item 2 is None (a NoneType)", id="None in a list of reals"),
]


@pytest.mark.parametrize("label,value,message", BAD_INPUTS)
def test_bad_input_names_the_label_the_key_and_what_was_expected(label, value, message, capsys):
    with vp.from_source(PLANNING) as model:
        with pytest.raises(vp.RunError) as caught:
            vp.run(model, {**SETS, "demand": {}, "cost": {}, label: value})
    assert [(f.label, f.reason) for f in caught.value.input_failures] == [(label, message)]
    assert caught.value.messages == [f"vordapy: failed to initialize '{label}': {message}"]
    assert caught.value.output == {"after": 0 if label == "after" else 42}  # the block went on
    assert capsys.readouterr().err == ""  # carried by the exception, not printed too


def test_an_array_filled_under_another_label_names_its_sets_by_place(capsys):
    with vp.from_source('public S: set of string = {"a"};\npublic w: array(S, 1..3) of real;\n'
                        'init from "vordapy:" w as "W" end\n') as model:
        model.run({"W": {("b", 1): 1.0}})
    assert capsys.readouterr().err == (
        "vordapy: failed to initialize 'W': Index value not found in array index set: the part 'b' of the key "
        "('b', 1) is not in index set 1 of 'W'; keys are (index set 1, 1..3)\n")


@pytest.fixture
def models(tmp_path):
    source = tmp_path / "m.vd"
    source.write_text('public n: integer = 3;\ninit to "vordapy:" n end\n')
    password = tmp_path / "pw"
    password.write_text("correct horse\n")
    password.chmod(0o600)
    vp.compile(source, tmp_path / "plain.bim")
    vp.compile(source, tmp_path / "sealed.bim", password_file=password)
    return tmp_path


LOAD_REFUSALS = [
    ("sealed.bim", [], {}, "the model is encrypted and no password or key was given"),
    ("plain.bim", ["--flags", "require-signature"], {"flags": "require-signature"}, "the model is not signed"),
    ("m.vd", [], {}, "not a BIM file (it looks like Vorda source: compile it first)"),
]


@pytest.mark.parametrize("name,cli_options,options,reason", LOAD_REFUSALS)
def test_a_refused_load_says_why_in_its_text(models, name, cli_options, options, reason):
    path = models / name
    with pytest.raises(RuntimeError) as caught:
        vp.load(path, **options)
    text = str(caught.value)
    assert text.startswith(f"KVALloadmod: model object not loaded. Cannot load '{path}': {reason}")
    assert not hasattr(caught.value, "__notes__")


@pytest.mark.parametrize("name,cli_options,options,reason", LOAD_REFUSALS)
def test_vordac_run_says_why_a_model_was_not_loaded(models, capsys, name, cli_options, options, reason):
    assert main(["run", str(models / name), *cli_options]) == 1
    err = capsys.readouterr().err
    assert err.startswith(f"vordac: KVALloadmod: model object not loaded. Cannot load '{models / name}': {reason}")


def test_a_text_file_that_is_no_source_is_no_bim_file_either(tmp_path):
    (tmp_path / "notes.bim").write_text("a,b,c\n1,2,3\n" * 10)
    with pytest.raises(RuntimeError, match=r"not a BIM file \(bad magic\)$"):
        vp.load(tmp_path / "notes.bim")


ENTITIES = """
public x: decision;
public c: constraint;
c := x <= 4;
maximise x;
public n: real = 2.0;
public S: set of integer = {1};
"""


@pytest.mark.parametrize("name,kind", [("n", "a float"), ("S", "a set")])
def test_series_of_an_entity_that_is_no_array_is_a_value_error(name, kind):
    with vp.from_source(ENTITIES) as model:
        vp.run(model)
        with pytest.raises(ValueError, match=rf"^series: '{name}' is no public array of the model "
                                             rf"\(its value is {kind}\)$"):
            vp.series(model, name)


def test_an_unknown_identifier_is_named():
    with vp.from_source(ENTITIES) as model:
        with pytest.raises(RuntimeError, match=r"^Error: Identifier not found: 'nope'$"):
            model.find_identifier("nope")
        with pytest.raises(RuntimeError, match=r"^Error: Identifier not found: 'nope'$"):
            vp.series(model, "nope")


def test_export_problem_without_a_file_name_says_so():
    with vp.from_source(ENTITIES) as model:
        vp.run(model)
        with pytest.raises(RuntimeError, match=r"^Vorda native interface call KVALexportprob failed \(code \d+\)\. "
                                               r"No file name to export the problem to\.$"):
            model.export_problem()
