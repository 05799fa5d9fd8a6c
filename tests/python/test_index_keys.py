"""Keys of arrays filled from Python meet the base type of their index set:
a key is looked up only as a value of its set's own type, so a key of
another kind names no entry (and never reaches the runtime as a value it
would read as another type)."""

import sys

import numpy as np
import pandas as pd
import pytest

DECLARATIONS = """
    public names: set of string = {"a", "b", "c"};
    public tens: set of integer = {10, 20, 30};
    public reals: set of real = {0.5, 2.0, 9007199254740992.0};
    public flags: set of boolean = {true, false};
    public by_name: array(names) of real;
    public by_ten: array(tens) of real;
    public by_pos: array(1..3) of real;
    public by_real: array(reals) of real;
    public by_flag: array(flags) of real;
    public by_name_pos: array(names, 1..3) of real;
    public after: integer;
    """

NOT_FOUND = "Index value not found in array index set"
UNSUPPORTED = "Unsupported Python type for Vorda conversion"
BIG = 2**53  # the largest integer up to which every integer is a double


class Stored:
    """The outcome of a key that names an entry: the entry's key as the
    array comes back."""

    def __init__(self, key):
        self.key = key

    def __repr__(self):
        return f"Stored({self.key!r})"


@pytest.mark.parametrize("label,data,outcome", [
    # strings
    ("by_name", {"b": 9.0}, Stored("b")),
    ("by_name", {2: 9.0}, NOT_FOUND),
    ("by_name", {np.int64(2): 9.0}, NOT_FOUND),
    ("by_name", {2.0: 9.0}, NOT_FOUND),
    ("by_name", {True: 9.0}, NOT_FOUND),
    ("by_name", {np.float64(2.0): 9.0}, NOT_FOUND),
    ("by_name", pd.Series([9.0], index=[1]), NOT_FOUND),
    ("by_name", {b"b": 9.0}, UNSUPPORTED),
    ("by_name", {None: 9.0}, UNSUPPORTED),
    ("by_name", {np.bool_(True): 9.0}, UNSUPPORTED),
    ("by_name", {("b",): 9.0}, UNSUPPORTED),
    # a general set of integers: looked up
    ("by_ten", {20: 9.0}, Stored(20)),
    ("by_ten", {np.int64(20): 9.0}, Stored(20)),
    ("by_ten", {np.uint8(20): 9.0}, Stored(20)),
    ("by_ten", pd.Series([9.0], index=[20]), Stored(20)),
    ("by_ten", {20.0: 9.0}, NOT_FOUND),
    ("by_ten", {True: 9.0}, NOT_FOUND),
    ("by_ten", {"20": 9.0}, NOT_FOUND),
    # a range: integers are positions
    ("by_pos", {2: 9.0}, Stored(2)),
    ("by_pos", {np.int32(2): 9.0}, Stored(2)),
    ("by_pos", pd.Series([9.0], index=[2]), Stored(2)),
    ("by_pos", {2.0: 9.0}, NOT_FOUND),
    ("by_pos", {1.0000000000000004: 9.0}, NOT_FOUND),  # not taken by its low bits
    ("by_pos", {True: 9.0}, NOT_FOUND),
    ("by_pos", {"2": 9.0}, NOT_FOUND),
    ("by_pos", {np.float32(2.0): 9.0}, UNSUPPORTED),
    # reals: integers are looked up as the real of exactly their value
    ("by_real", {2.0: 9.0}, Stored(2.0)),
    ("by_real", {np.float64(0.5): 9.0}, Stored(0.5)),
    ("by_real", {2: 9.0}, Stored(2.0)),
    ("by_real", {np.int64(2): 9.0}, Stored(2.0)),
    ("by_real", pd.Series([9.0], index=[2]), Stored(2.0)),
    ("by_real", {BIG: 9.0}, Stored(float(BIG))),
    ("by_real", {BIG + 1: 9.0}, NOT_FOUND),  # would round to 2**53
    ("by_real", {10**400: 9.0}, NOT_FOUND),  # beyond every double
    ("by_real", {True: 9.0}, NOT_FOUND),
    ("by_real", {"2.0": 9.0}, NOT_FOUND),
    # booleans: only True and False
    ("by_flag", {True: 9.0}, Stored(True)),
    ("by_flag", {False: 9.0}, Stored(False)),
    ("by_flag", {1: 9.0}, NOT_FOUND),
    ("by_flag", {1.0: 9.0}, NOT_FOUND),
    ("by_flag", {"true": 9.0}, NOT_FOUND),
    ("by_flag", {np.bool_(True): 9.0}, UNSUPPORTED),
    # tuple keys: every part meets its own index set
    ("by_name_pos", {("b", 2): 9.0}, Stored(("b", 2))),
    ("by_name_pos", {("b", np.int64(2)): 9.0}, Stored(("b", 2))),
    ("by_name_pos", {(1, 2): 9.0}, NOT_FOUND),
    ("by_name_pos", {(True, 2): 9.0}, NOT_FOUND),
    ("by_name_pos", {("b", 2.0): 9.0}, NOT_FOUND),
    ("by_name_pos", {("b", "2"): 9.0}, NOT_FOUND),
    ("by_name_pos", {("b", None): 9.0}, UNSUPPORTED),
])
def test_keys_meet_the_base_type_of_their_index_set(load_source, capsys, label, data, outcome):
    model = load_source(DECLARATIONS + f"""
        init from "vordapy:" {label}, after end
        init to "vordapy:" {label}, after end
        """)
    result = model.run({label: data, "after": 42})
    err = capsys.readouterr().err
    entries = result[label]
    if isinstance(outcome, Stored):
        assert err == ""
        assert entries[outcome.key] == 9.0
        assert type(next(k for k in entries if k == outcome.key)) is type(outcome.key)
        assert sum(entries.values()) == 9.0  # no other entry written
    else:
        # The fixed text first, then the key at fault and its index set.
        assert err.startswith(f"vordapy: failed to initialize '{label}': {outcome}: ") and err.count("\n") == 1
        assert f"'{label}'" in err.split(outcome, 1)[1]
        assert set(entries.values()) == {0.0}  # nothing stored
    assert result["after"] == 42  # the run went on with the next label


def test_strings_handed_to_sets_and_arrays_outlive_the_runs_collections(load_source):
    # The set and the array keep the strings the driver made for them; a
    # loop that makes far more garbage strings than the collector's first
    # threshold runs collections while they are held.
    model = load_source("""
        model Churn;
        public S: set of string;
        public names: array(S) of string;
        public churned: integer;
        private t: string;
        init from "vordapy:" S, names end
        for i in 1..200000 do
          t := str(i) + "-" + str(i, 12) + "-" + str(i, 20);
        end
        churned := size(t);
        init to "vordapy:" S, names, churned end
        """)
    labels = [f"label-{i:05d}-" + "x" * (i % 40) for i in range(5000)]
    values = {label: label[::-1] * 2 for label in labels}
    result = model.run({"S": labels, "names": values})
    assert result["churned"] > 0
    assert result["S"] == set(labels)
    assert result["names"] == values


def test_labels_made_on_the_fly_each_keep_their_own_string(load_source):
    # A generator's strings are freed as soon as they are handed over, and
    # the next one may be made at the same address; each must still arrive
    # as itself, in a set and as the key of an array.
    model = load_source("""
        model Fresh;
        public S: set of string;
        public w: array(S) of real;
        public T: set of string;
        init from "vordapy:" S, w, T end
        init to "vordapy:" S, w, T end
        """)
    count = 3000
    result = model.run({
        "S": (f"k{i}" for i in range(count)),
        "w": {f"k{i}": float(i) for i in range(count)},
        "T": (f"k{i}".upper() for i in range(count)),
    })
    assert result["S"] == {f"k{i}" for i in range(count)}
    assert result["w"] == {f"k{i}": float(i) for i in range(count)}
    assert result["T"] == {f"K{i}" for i in range(count)}


def test_labels_are_not_held_after_the_run(load_source):
    model = load_source("""
        model Held;
        public S: set of string;
        public w: array(S) of real;
        init from "vordapy:" S, w end
        """)
    label = "".join(["only", "-", "label"])  # an object of its own
    before = sys.getrefcount(label)
    model.run({"S": [label], "w": {label: 1.0}})
    assert sys.getrefcount(label) == before
