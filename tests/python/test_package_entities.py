"""What the package reads of a model beyond find_identifier: the names of
an array's index sets (as the levels of the Series it reads back) and sets
in the model's order."""

import pytest

pd = pytest.importorskip("pandas")

import vordapy as vp

SOURCE = """\
public Plants: set of string;
public Weeks: range = 1..2;
public Grades: set of integer;
public Weights: set of real;
public Flags: set of boolean;
public N = 3;
public made: array(Plants, Weeks) of integer;
public share: array(Plants) of real;
public spare: array(1..N) of integer;
public mixed: array(Plants, 1..2) of integer;
public order: list of integer;
public count: integer;
init from "vordapy:" Plants, made end
Grades := {30, 10, 20};
Weights := {2.5, 0.5};
Flags := {true, false};
order := [3, 1, 2];
spare[2] := 4;
mixed["south", 2] := 9;
"""
# Neither sorted nor reverse sorted.
PLANTS = ["south", "north", "west"]


@pytest.fixture
def model():
    with vp.from_source(SOURCE) as loaded:
        vp.run(loaded, {"Plants": PLANTS, "made": {("north", 2): 5}})
        yield loaded


@pytest.mark.parametrize("name, levels, entry, value", [
    ("made", ["Plants", "Weeks"], ("north", 2), 5),
    ("share", ["Plants"], "west", 0.0),
    ("spare", [None], 2, 4),
    ("mixed", ["Plants", None], ("south", 2), 9),
])
def test_series_levels_are_named_after_the_index_sets(model, name, levels, entry, value):
    assert vp.index_sets(model, name) == levels
    back = vp.series(model, name)
    assert back.name == name and list(back.index.names) == levels
    assert back[entry] == value
    # Names given by the caller win.
    given = [f"level{d}" for d in range(len(levels))]
    assert list(vp.series(model, name, given).index.names) == given


def test_series_read_back_feeds_the_array_again(model):
    back = vp.series(model, "made")
    again = vp.from_source(SOURCE)
    with again:
        vp.run(again, {"Plants": PLANTS, "made": back.reset_index()})
        pd.testing.assert_series_equal(vp.series(again, "made"), back)


@pytest.mark.parametrize("name, elements", [
    ("Plants", PLANTS),                       # strings as the input gave them
    ("Grades", [30, 10, 20]),                 # integers as the model inserted them
    ("Weights", [2.5, 0.5]),
    ("Flags", [True, False]),
    ("Weeks", [1, 2]),                        # a range, lowest to highest
    ("order", [3, 1, 2]),                     # a list as it stands
])
def test_ordered_gives_sets_and_lists_in_the_models_order(model, name, elements):
    assert vp.ordered(model, name) == elements
    assert set(vp.ordered(model, name)) == set(model.find_identifier(name))


@pytest.mark.parametrize("call, kind", [(vp.index_sets, "array"), (vp.ordered, "set or list")])
def test_entities_of_another_kind_and_unknown_names_are_refused(model, call, kind):
    with pytest.raises(ValueError, match=f"^'count' is no public {kind} of the model$"):
        call(model, "count")
    with pytest.raises(RuntimeError, match="^Error: Identifier not found: 'no_such_entity'$"):
        call(model, "no_such_entity")


@pytest.mark.parametrize("call", [vp.index_sets, vp.ordered])
def test_released_model_is_refused(call):
    model = vp.from_source(SOURCE)
    model.__exit__(None, None, None)
    with pytest.raises(RuntimeError, match="^Attempt to access an unloaded Model.$"):
        call(model, "Plants")
