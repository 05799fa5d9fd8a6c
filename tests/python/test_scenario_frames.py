"""The results of a batch as pandas frames: scalar outputs one column each,
an array output a long frame of its own."""

import pandas as pd
import pytest

import vordapy as vp

PLAN = """
    param K = 1;
    public S: set of string = {"a", "b"};
    public made: array(S, 1..2) of integer;
    public per: array(S) of real;
    public total: integer;
    for s in S, t in 1..2 do made[s, t] := K * t; end
    for s in S do per[s] := K / 2; end
    total := sum(s in S, t in 1..2) made[s, t];
    init to "vordapy:" made, per, total end
    """

SCENARIOS = pd.DataFrame({"K": [1, 3]}, index=pd.Index(["low", "high"], name="case"))


@pytest.fixture
def results(load_source):
    return vp.run_scenarios(load_source(PLAN), SCENARIOS, threads=1)


def test_to_frame_keeps_scalars_and_leaves_arrays_to_their_own_frames(results):
    table = results.to_frame()
    assert list(table.columns) == ["total"] and table["total"].tolist() == [6, 18]
    with pytest.raises(ValueError, match=r"^to_frame: 'made' holds an array; array_frame\('made'\) gives it"):
        results.to_frame(["total", "made"])


def test_an_array_becomes_a_long_frame_keyed_by_scenario_and_index(results):
    made = results.array_frame("made", ["S", "period"])
    assert list(made.columns) == ["case", "S", "period", "made"]
    assert made.values.tolist() == [["low", "a", 1, 1], ["low", "a", 2, 2], ["low", "b", 1, 1], ["low", "b", 2, 2],
                                    ["high", "a", 1, 3], ["high", "a", 2, 6], ["high", "b", 1, 3], ["high", "b", 2, 6]]
    per = results.array_frame("per")
    assert list(per.columns) == ["case", "index1", "per"]
    assert per["per"].tolist() == [0.5, 0.5, 1.5, 1.5]


def test_positions_key_the_scenarios_of_a_list(load_source):
    results = vp.run_scenarios(load_source(PLAN), [{"params": {"K": 2}}], threads=1)
    assert results.array_frame("per").values.tolist() == [[0, "a", 1.0], [0, "b", 1.0]]


def test_array_frame_refuses_a_scalar_and_a_wrong_count_of_names(results):
    with pytest.raises(ValueError, match=r"^array_frame: 'total' holds no array$"):
        results.array_frame("total")
    with pytest.raises(ValueError, match=r"^array_frame: 'made' has 2 dimensions, 1 index names given$"):
        results.array_frame("made", ["S"])
