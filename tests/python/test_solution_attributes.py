"""A model's solution reaches Python directly: attributes of variables and
constraints (`meet.dual`, `ship.redcost`, ...) wherever an entity name is
accepted, the facts of the last solve (`vp.solve_info`), and a problem
built and exported without solving it."""

import dataclasses
import math
import threading
import time

import pytest

import vordapy as vp

from shared_models import HARD_MIP

# The transportation problem of two plants and three markets. At the
# optimum (153.675) seattle ships 300 to chicago, san-diego 325 to new-york
# and 275 to topeka; seattle keeps 50 of its 350 cases. The delivered cost
# per case is 0.09 * distance: seattle 0.225, 0.153, 0.162; san-diego
# 0.225, 0.162, 0.126. The demand rows' duals are what one more case costs
# in each market: 0.225 (from san-diego), 0.153 (from seattle), 0.126 (from
# san-diego); san-diego's full capacity is worth nothing (seattle's spare
# cases cost the same), so every capacity dual is 0. The routes not used
# cost more than the markets pay: seattle-topeka 0.162 - 0.126 = 0.036,
# san-diego-chicago 0.162 - 0.153 = 0.009.
TRANSPORT = """\
public PLANTS: set of string = {"seattle", "san-diego"};
public MARKETS: set of string = {"new-york", "chicago", "topeka"};
public capacity: array(PLANTS) of real;
public demand: array(MARKETS) of real;
public dist: array(PLANTS, MARKETS) of real;
capacity["seattle"] := 350;  capacity["san-diego"] := 600;
demand["new-york"] := 325;  demand["chicago"] := 300;  demand["topeka"] := 275;
dist["seattle", "new-york"] := 2.5;  dist["seattle", "chicago"] := 1.7;  dist["seattle", "topeka"] := 1.8;
dist["san-diego", "new-york"] := 2.5;  dist["san-diego", "chicago"] := 1.8;  dist["san-diego", "topeka"] := 1.4;
public ship: array(PLANTS, MARKETS) of decision;
public supply: array(PLANTS) of constraint;
public meet: array(MARKETS) of constraint;
public total: constraint;
for p in PLANTS do supply[p] := sum(m in MARKETS) ship[p, m] <= capacity[p]; end
for m in MARKETS do meet[m] := sum(p in PLANTS) ship[p, m] >= demand[m]; end
total := sum(p in PLANTS, m in MARKETS) ship[p, m] <= 1000;
minimise sum(p in PLANTS, m in MARKETS) 90 * dist[p, m] / 1000 * ship[p, m];
"""

OUTPUT = """\
init to "vordapy:" meet.dual, ship.redcost as "rc", supply.slack, supply.dual, ship.sol as "shipped",
                   total.slack, total.dual, meet, ship.lb, problem.outcome, problem.bound as "bound" end
"""

DUALS = {"new-york": 0.225, "chicago": 0.153, "topeka": 0.126}
REDUCED_COSTS = {("seattle", "new-york"): 0.0, ("seattle", "chicago"): 0.0, ("seattle", "topeka"): 0.036,
                 ("san-diego", "new-york"): 0.0, ("san-diego", "chicago"): 0.009, ("san-diego", "topeka"): 0.0}
SHIPPED = {("seattle", "new-york"): 0.0, ("seattle", "chicago"): 300.0, ("seattle", "topeka"): 0.0,
           ("san-diego", "new-york"): 325.0, ("san-diego", "chicago"): 0.0, ("san-diego", "topeka"): 275.0}


def approx_dict(expected):
    return pytest.approx(expected, abs=1e-9)


@pytest.fixture(scope="module")
def transport():
    with vp.from_source(TRANSPORT + OUTPUT) as model:
        output = vp.run(model, {})
        yield model, output


def test_init_to_sends_attributes_under_their_names_or_labels(transport):
    _, output = transport
    assert output["meet.dual"] == approx_dict(DUALS)
    assert output["rc"] == approx_dict(REDUCED_COSTS)
    assert output["shipped"] == approx_dict(SHIPPED)
    assert output["supply.slack"] == approx_dict({"seattle": 50.0, "san-diego": 0.0})
    assert output["supply.dual"] == approx_dict({"seattle": 0.0, "san-diego": 0.0})
    assert output["total.slack"] == pytest.approx(100.0)
    assert output["total.dual"] == 0.0 and math.copysign(1, output["total.dual"]) == 1
    assert output["ship.lb"] == {key: 0.0 for key in SHIPPED}
    # The constraint itself still sends its activity.
    assert output["meet"] == approx_dict({"new-york": 325.0, "chicago": 300.0, "topeka": 275.0})
    assert output["problem.outcome"] == "optimal"
    assert output["bound"] == pytest.approx(153.675)
    assert not {"ship.redcost", "ship.sol", "problem.bound"} & output.keys()


@pytest.mark.parametrize("name, expected", [
    ("meet.dual", DUALS),
    ("ship.redcost", REDUCED_COSTS),
    ("ship.sol", SHIPPED),
    ("supply.slack", {"seattle": 50.0, "san-diego": 0.0}),
    ("meet.activity", {"new-york": 325.0, "chicago": 300.0, "topeka": 275.0}),
    ("ship.ub", {key: math.inf for key in SHIPPED}),
    ("total.slack", 100.0),
    ("total.activity", 900.0),
])
def test_find_identifier_gives_attributes_as_floats_and_dicts(transport, name, expected):
    model, _ = transport
    value = model.find_identifier(name)
    assert type(value) is type(expected)
    assert value == (approx_dict(expected) if isinstance(expected, dict) else pytest.approx(expected))


def test_find_identifier_and_series_give_attributes_as_series(transport):
    pd = pytest.importorskip("pandas")
    model, _ = transport
    duals = model.find_identifier("meet.dual", use_pandas=True)
    assert isinstance(duals, pd.Series)
    assert duals.to_dict() == approx_dict(DUALS)

    reduced = vp.series(model, "ship.redcost")
    assert reduced.name == "ship.redcost"
    assert list(reduced.index.names) == ["PLANTS", "MARKETS"]
    assert reduced.to_dict() == approx_dict(REDUCED_COSTS)
    slack = vp.series(model, "supply.slack")
    assert slack.name == "supply.slack" and slack.index.name == "PLANTS"
    assert vp.index_sets(model, "meet.dual") == ["MARKETS"]


@pytest.mark.parametrize("name", ["meet.sol", "capacity.dual", "meet.", "nowhere.dual", "problem.speed",
                                  "meet.dual.dual"])
def test_names_that_are_no_attribute_are_not_found(transport, name):
    model, _ = transport
    with pytest.raises(RuntimeError, match="Identifier not found"):
        model.find_identifier(name)


def test_slack_is_the_distance_to_the_nearer_finite_side_of_each_kind_of_constraint():
    # x is held at 5 by `held`; every other row has room on one side.
    source = """
public x: decision;
public held: constraint = x = 5;
public above: constraint = x >= 2;
public below: constraint = x <= 9;
public lower_nearer: constraint = 4 <= x <= 10;
public upper_nearer: constraint = 0 <= x <= 7;
minimise x;
init to "vordapy:" held.slack, above.slack, below.slack, lower_nearer.slack, upper_nearer.slack end
"""
    with vp.from_source(source) as model:
        output = vp.run(model, {})
    assert output == approx_dict({"held.slack": 0.0, "above.slack": 3.0, "below.slack": 4.0,
                                  "lower_nearer.slack": 1.0, "upper_nearer.slack": 2.0})


def test_sparse_arrays_give_the_entries_they_have():
    source = """
public arcs: set of string = {"a-b", "b-c", "a-c"};
public flow: sparse array(arcs) of decision bounds(0, 4);
public cut: constraint = flow["a-b"] + flow["a-c"] >= 6;
minimise flow["a-b"] + 2 * flow["a-c"];
init to "vordapy:" flow.sol, flow.ub end
"""
    with vp.from_source(source) as model:
        output = vp.run(model, {})
        assert output["flow.sol"] == approx_dict({"a-b": 4.0, "a-c": 2.0})
        assert output["flow.ub"] == {"a-b": 4.0, "a-c": 4.0}
        assert model.find_identifier("flow.sol") == output["flow.sol"]


def test_solve_info_of_an_lp(transport):
    model, _ = transport
    info = vp.solve_info(model)
    assert info.outcome == "optimal"
    assert info.objective == pytest.approx(153.675)
    assert info.bound == pytest.approx(153.675)
    assert info.gap == 0.0
    assert info.nodes == 0
    assert isinstance(info.iterations, int) and info.iterations > 0
    assert 0 <= info.solve_time < 5
    assert repr(info).startswith("SolveInfo(outcome='optimal', objective=153.675")
    with pytest.raises(dataclasses.FrozenInstanceError):
        info.gap = 1.0


def test_solve_info_of_a_time_limited_mip(capsys):
    with vp.from_source(HARD_MIP + 'writeln(problem.outcome, " ", problem.nodes > 0);') as model:
        started = time.monotonic()
        vp.run(model, {}, {"solver.time_limit": 0.5, "solver.log": True})
        assert time.monotonic() - started < 5
        info = vp.solve_info(model)
    lines = capsys.readouterr().out.splitlines()
    assert lines[-1] == "time limit true"
    assert info.outcome == "time limit"
    assert info.objective > 0                        # a point was found, not a proven optimum
    assert 0 <= info.bound < info.objective          # minimising: the bound lies below
    # The facts agree with the solver's own report at the end of its log.
    report = {line[:20].strip(): line[20:].split()[0] for line in lines if line.startswith("  ") and line[2] != " "}
    assert info.nodes == int(report["Nodes"]) > 0
    assert info.iterations == int(report["LP iterations"]) > 0
    assert info.bound == pytest.approx(float(report["Dual bound"]))
    assert info.gap * 100 == pytest.approx(float(report["Gap"].rstrip("%")), abs=0.01)
    assert info.solve_time == pytest.approx(float(report["Timing"]), abs=0.1)
    assert 0.4 <= info.solve_time < 5


@pytest.mark.parametrize("body, outcome", [
    ("public x: decision; public c: constraint = x <= -1; minimise x;", "infeasible"),
    ("public x: decision; public c: constraint = x >= 1; maximise x;", "unbounded"),
    ("public x: decision; public c: constraint = (exp(1000) - exp(1000)) * x <= 1; maximise x;", "invalid data"),
    ("public y: integer = 1;", "no problem"),
])
def test_solve_info_names_each_outcome(body, outcome):
    with vp.from_source(body) as model:
        model.run(None)
        info = vp.solve_info(model)
        assert info.outcome == outcome
        assert math.isnan(info.gap)


def test_problem_built_without_solving_is_exported(tmp_path):
    with vp.from_source(HARD_MIP) as model:
        started = time.monotonic()
        vp.run(model, {}, {"solver.solve": False})
        assert time.monotonic() - started < 2
        assert model.problem_status.status_code == 0     # built, not solved
        info = vp.solve_info(model)
        assert (info.outcome, info.iterations, info.nodes) == ("no problem", 0, 0)
        path = tmp_path / "hard.lp"
        model.export_problem(None, str(path))
        text = path.read_text()
        assert text.splitlines()[1] == "min"
        assert "over(1)" in text and "bin" in text.lower()


def test_model_states_its_problem_without_solving(capsys):
    source = """public x: decision integer bounds(0, 10);
public c: constraint = x <= 7;
problem.solve := false;
maximise 3 * x;
writeln(problem.status, " ", problem.outcome);
problem.solve := true;
maximise 3 * x;
writeln(problem.status, " ", problem.outcome, " ", x.sol);
"""
    with vp.from_source(source) as model:
        vp.run(model, {})
    assert capsys.readouterr().out == "0 no problem\n3 optimal 7\n"


def test_export_before_any_solve(tmp_path):
    with vp.from_source("public x: decision; public c: constraint = x + 1 >= 3;") as model:
        model.run(None)
        path = tmp_path / "rows.lp"
        model.export_problem("lp", str(path))
        assert "c:" in path.read_text()


def test_solve_info_of_a_stopped_solve():
    with vp.from_source(HARD_MIP) as model:
        runner = threading.Thread(target=model.run)
        runner.start()
        try:
            time.sleep(0.5)
            assert model.stop()
        finally:
            model.stop()
            runner.join(10)
        assert not runner.is_alive()
        assert model.exec_status == vp.ExecStatus.STOP
        info = vp.solve_info(model)
        assert info.outcome == "stopped"
        assert info.nodes > 0 and 0.3 < info.solve_time < 5
