"""The outcome of a model's solves as Python sees it: one word per outcome,
status objects that say what they hold, SolveError from vp.run with the
irreducible infeasible subset or the entry with a NaN, and the ways a
caller or a model says that it reads the outcome itself."""

import math
import pickle
import threading
import time

import pytest

import vordapy as vp
from test_optimisation import HARD_MIP

TRANSPORT = """
public PLANTS: set of string = {"seattle", "san-diego"};
public MARKETS: set of string = {"new-york", "chicago", "topeka"};
public capacity: array(PLANTS) of real;
public demand: array(MARKETS) of real;
public dist: array(PLANTS, MARKETS) of real;
init from "vordapy:" capacity, demand, dist end
public ship: array(PLANTS, MARKETS) of decision;
public supply: array(PLANTS) of constraint;
public meet: array(MARKETS) of constraint;
for p in PLANTS do supply[p] := sum(m in MARKETS) dist[p, m] * ship[p, m] <= capacity[p]; end
for m in MARKETS do meet[m] := sum(p in PLANTS) ship[p, m] >= demand[m]; end
minimise sum(p in PLANTS, m in MARKETS) dist[p, m] * ship[p, m];
public status: integer = problem.status;
init to "vordapy:" status end
"""

DIST = {("seattle", "new-york"): 1.0, ("seattle", "chicago"): 1.0, ("seattle", "topeka"): 1.0,
        ("san-diego", "new-york"): 1.0, ("san-diego", "chicago"): 1.0, ("san-diego", "topeka"): 1.0}
CAPACITY = {"seattle": 350, "san-diego": 600}


def transport_data(topeka=275, dist=None):
    return {"capacity": CAPACITY, "demand": {"new-york": 325, "chicago": 300, "topeka": topeka},
            "dist": dist or DIST}


# Badly scaled, every value within the solver's range: the solver gives up
# (its run ends with an error and no model status), no limit set. (The
# costs stay within 1e6: larger ones are scaled for the solver.)
GIVES_UP = """
public x0: decision bounds(-5, infinity); public x1: decision free;
public r1: constraint = 2.5 * x0 - 1e14 * x1 <= 1e13;
public r2: constraint = 2.5 <= 2.5 * x0 + 7e13 * x1 <= 3;
minimise -1e6 * x0 + 1e6 * x1;
"""

PROBLEMS = {
    "no problem": ("writeln(1);", {}),
    "optimal": ("public x: decision; public c: constraint = x <= 2; maximise x;", {}),
    "infeasible": ("public x: decision; public c: constraint = x <= -1; maximise x;", {}),
    "unbounded": ("public x: decision; public c: constraint = x >= 1; maximise x;", {}),
    "invalid data": ("public x: decision; public c: constraint = (exp(1000) - exp(1000)) * x <= 1; maximise x;", {}),
    "time limit": (HARD_MIP, {"solver.time_limit": 0.3}),
    "failed": (GIVES_UP, {}),
}

# What the model itself reads as the outcome, sent to Python.
MODEL_OUTCOME = """
public model_outcome: string = problem.outcome;
init to "vordapy:" model_outcome end
"""

# Each outcome with the run that gives it: (source, run parameters), the
# problems above and a problem built but not solved.
EVERY_RUN = {
    **{word: (source, params) for word, (source, params) in PROBLEMS.items()},
    "no problem (built, not solved)": (PROBLEMS["optimal"][0], {"solver.solve": False}),
}


@pytest.fixture
def shop(load_source):
    return load_source("public x: decision; public c: constraint = x <= 2; maximise x;")


@pytest.mark.parametrize("word", PROBLEMS)
def test_every_outcome_has_its_word(load_source, word):
    source, params = PROBLEMS[word]
    model = load_source(source)
    model.run(None, params)
    assert vp.outcome(model.problem_status) == word
    assert vp.outcome(model.problem_status.status_code) == word
    assert vp.outcome(model) == word
    assert word in vp.OUTCOMES


@pytest.mark.parametrize("case", EVERY_RUN)
def test_the_model_the_package_and_solve_info_give_one_word(load_source, case):
    source, params = EVERY_RUN[case]
    model = load_source(source + MODEL_OUTCOME)
    output = model.run(None, params)
    word = case.split(" (")[0]
    assert output["model_outcome"] == word
    assert vp.solve_info(model).outcome == word
    assert vp.outcome(model) == word


def test_a_stopped_solve_and_a_model_without_a_solve_have_their_words(load_source):
    model = load_source(HARD_MIP)
    runner = threading.Thread(target=model.run)
    runner.start()
    try:
        time.sleep(0.5)
        assert model.stop()
    finally:
        runner.join(10)
    assert not runner.is_alive()
    assert vp.outcome(model.problem_status) == "stopped"
    assert vp.solve_info(model).outcome == model.find_identifier("problem.outcome") == "stopped"
    assert repr(model.problem_status) == "<ProblemStatus 0x25: stopped, solution available>"
    # A problem stated and never solved is no problem solved.
    unsolved = load_source("public x: decision; public c: constraint = x <= 1;")
    unsolved.run()
    assert unsolved.problem_status.status_code == 0
    assert vp.outcome(unsolved.problem_status) == "no problem"


@pytest.mark.parametrize("code,word", [
    (-1, "no problem"), (0, "no problem"), (0x03, "optimal"), (0x07, "infeasible"), (0x06, "infeasible"),
    (0x09, "unbounded"), (0x05, "time limit"), (0x04, "time limit"), (0x25, "stopped"), (0x24, "stopped"),
    (0x0B, "failed"), (0x1B, "invalid data"), (0x13, "invalid data"), (0x0D, "doubtful"), (0x2D, "doubtful"),
])
def test_outcome_words_of_status_words(code, word):
    assert vp.outcome(code) == word


@pytest.mark.parametrize("code,text", [
    (0x03, "<ProblemStatus 0x03: optimal, solution available>"),
    (0x07, "<ProblemStatus 0x07: infeasible>"),
    (0x04, "<ProblemStatus 0x04: time limit, no solution>"),
    (0x0B, "<ProblemStatus 0x0B: failed>"),
    (0x0D, "<ProblemStatus 0x0D: doubtful, solution available>"),
    (-1, "<ProblemStatus -1: no problem>"),
])
def test_problem_status_repr_says_what_it_holds(shop, kvaltest, code, text):
    kvaltest.force("KVALgetprobstat", code)
    assert repr(shop.problem_status) == text
    assert vp.outcome(shop.problem_status) == text.split(": ")[1].split(",")[0].rstrip(">")


@pytest.mark.parametrize("code,text", [
    (0x00, "<SecurityStatus 0x00: not signed, not encrypted>"),
    (0x06, "<SecurityStatus 0x06: signed, signature verified, not encrypted>"),
    (0x0A, "<SecurityStatus 0x0A: signed, signature not verified, not encrypted>"),
    (0x03, "<SecurityStatus 0x03: encrypted, signed, signature not checked>"),
])
def test_security_status_repr_says_what_it_holds(shop, kvaltest, code, text):
    kvaltest.force("KVALgetmodprop.11", code)
    assert repr(shop.sec_status) == text


def test_status_reprs_of_a_released_model(shop):
    status, security = shop.problem_status, shop.sec_status
    shop.__exit__(None, None, None)
    assert repr(status) == "<ProblemStatus of an unloaded model>"
    assert repr(security) == "<SecurityStatus of an unloaded model>"


def test_an_infeasible_solve_raises_solve_error_with_its_conflict(load_source):
    model = load_source(TRANSPORT)
    with pytest.raises(vp.SolveError) as raised:
        vp.run(model, transport_data(topeka=400))
    error = raised.value
    assert isinstance(error, vp.RunError)
    assert error.outcome == "infeasible" and error.status_code == 0x07
    assert error.exec_status == vp.ExecStatus.OK
    assert error.output == {"status": 7}
    lines = str(error).splitlines()
    assert lines[0] == "the model's last solve found the problem infeasible (problem status 0x07)"
    assert lines[1:3] == ["no point meets every constraint and bound",
                          "these constraints and bounds cannot all hold (an irreducible infeasible subset):"]
    assert sorted(lines[3:-1]) == sorted([
        "  constraint supply(seattle) <= 350", "  constraint supply(san-diego) <= 600",
        "  constraint meet(new-york) >= 325", "  constraint meet(chicago) >= 300", "  constraint meet(topeka) >= 400",
    ])
    assert [str(e) for e in error.iis] == [line.strip() for line in lines[3:-1]]
    # Where the subset came from.
    assert lines[-1].startswith("irreducible infeasible subset from the solver's IIS search (Highs_getIis")
    assert lines[-1] == error.explanation
    assert error.iis[0] == vp.IisEntry("constraint", "supply(seattle)", "upper", None, 350.0)
    # It survives a trip to another process.
    copy = pickle.loads(pickle.dumps(error))
    assert str(copy) == str(error) and copy.iis == error.iis


# Three small infeasible models and their conflicts worked out by hand.
IIS_CASES = {
    "demand above capacity": (TRANSPORT, transport_data(topeka=400), {
        ("constraint", "supply(seattle)", "upper"), ("constraint", "supply(san-diego)", "upper"),
        ("constraint", "meet(new-york)", "lower"), ("constraint", "meet(chicago)", "lower"),
        ("constraint", "meet(topeka)", "lower"),
    }),
    "two rows on one variable": ("""
        public x: decision free; public y: decision;
        public low: constraint = x >= 5; public high: constraint = x <= 3; public other: constraint = y <= 10;
        minimise x + y;
        """, {}, {("constraint", "low", "lower"), ("constraint", "high", "upper")}),
    "bounds below a row": ("""
        public pick: array(1..2) of decision bounds(0, 4);
        pick[2].ub := 3;
        public reach: constraint = pick[1] + pick[2] >= 10; public spread: constraint = pick[1] - pick[2] <= 100;
        minimise pick[1];
        """, {}, {("constraint", "reach", "lower"), ("bound", "pick(1)", "upper"), ("bound", "pick(2)", "upper")}),
}


@pytest.mark.parametrize("name", IIS_CASES)
def test_the_iis_of_small_infeasible_models_is_the_conflict_worked_out_by_hand(load_source, name):
    source, data, conflict = IIS_CASES[name]
    model = load_source(source)
    vp.run(model, data, check_solve=False)
    assert {(e.kind, e.name, e.side) for e in vp.iis(model)} == conflict
    assert model.problem_status.iis.count("\n") == len(conflict) - 1


def test_the_model_reads_the_iis_as_text(load_source):
    model = load_source("""
        public x: decision bounds(0, 4); public y: decision bounds(0, 3);
        public reach: constraint = x + y >= 10;
        minimise x;
        public conflict: string = problem.iis;
        init to "vordapy:" conflict end
        """)
    output = vp.run(model, check_solve=False)
    assert output["conflict"].splitlines() == ["constraint reach >= 10", "bound x <= 4", "bound y <= 3"]


def test_a_nan_in_the_data_is_named_in_the_warning_and_the_solve_error(load_source, capsys):
    model = load_source(TRANSPORT)
    dist = dict(DIST)
    dist["seattle", "chicago"] = math.nan
    with pytest.raises(vp.SolveError) as raised:
        vp.run(model, transport_data(dist=dist))
    error = raised.value
    assert error.outcome == "invalid data" and error.status_code == 0x1B
    assert error.explanation == 'dist["seattle","chicago"] is nan in supply(seattle)'
    assert str(error).splitlines() == [
        "the model's last solve was refused: the problem holds invalid data (problem status 0x1B)",
        "a coefficient, bound or side is NaN, infinite or beyond the solver's range; the solver was not called",
        'dist["seattle","chicago"] is nan in supply(seattle)',
    ]
    warning = 'run-time warning: dist["seattle","chicago"] is nan in supply(seattle) (the problem was not solved)'
    assert any(line.endswith(warning) for line in error.messages)
    # The error carries the warning; only echo=True prints it as well.
    assert warning not in capsys.readouterr().err
    with pytest.raises(vp.SolveError):
        vp.run(model, transport_data(dist=dist), echo=True)
    assert warning in capsys.readouterr().err
    assert model.problem_status.explanation == error.explanation


def test_an_infinite_bound_is_named_too(load_source):
    model = load_source("""
        public top: array(1..2) of real;
        init from "vordapy:" top end
        public x: array(1..2) of decision;
        for i in 1..2 do x[i].lb := top[i]; end
        minimise x[1] + x[2];
        """)
    with pytest.raises(vp.SolveError) as raised:
        vp.run(model, {"top": {1: 0.0, 2: math.inf}})
    assert raised.value.explanation == "top[2] is inf in the bounds of x(2)"


@pytest.mark.parametrize("word", ["unbounded", "invalid data"])
def test_other_failed_solves_raise_solve_error(load_source, word):
    model = load_source(PROBLEMS[word][0])
    with pytest.raises(vp.SolveError) as raised:
        vp.run(model)
    assert raised.value.outcome == word
    assert str(raised.value).startswith({
        "unbounded": "the model's last solve found the problem unbounded (problem status 0x09)\n",
        "invalid data": "the model's last solve was refused: the problem holds invalid data (problem status 0x1B)\n",
    }[word])


def test_a_failed_solve_raises_solve_error(shop, kvaltest):
    kvaltest.force("KVALgetprobstat", 0x0B)
    with pytest.raises(vp.SolveError, match=r"^the model's last solve failed \(problem status 0x0B\)\n"):
        vp.run(shop)


@pytest.mark.parametrize("word", ["optimal", "time limit", "no problem"])
def test_solves_that_gave_an_answer_raise_nothing(load_source, word):
    source, params = PROBLEMS[word]
    vp.run(load_source(source), None, params)


def test_the_caller_or_the_model_says_that_it_reads_the_outcome_itself(load_source):
    infeasible = PROBLEMS["infeasible"][0]
    model = load_source(infeasible)
    assert vp.run(model, check_solve=False) == {}
    assert vp.run(model, check=False) == {}
    assert vp.outcome(model.problem_status) == "infeasible"
    handled = load_source("""
        problem.outcome_handled := true;
        public x: decision; public c: constraint = x <= -1; maximise x;
        public answer: string = "none";
        if problem.status = 7 then answer := "infeasible"; end
        init to "vordapy:" answer end
        """)
    assert vp.run(handled) == {"answer": "infeasible"}
    assert handled.problem_status.outcome_handled
    assert not model.problem_status.outcome_handled


def test_a_failed_run_raises_run_error_rather_than_solve_error(load_source):
    model = load_source(PROBLEMS["infeasible"][0] + "\npublic v: array(1..2) of integer; writeln(v[3]);")
    with pytest.raises(vp.RunError) as raised:
        vp.run(model)
    assert not isinstance(raised.value, vp.SolveError)
    assert raised.value.exec_status == vp.ExecStatus.ERROR


def test_vordac_run_explains_an_infeasible_solve(compile_source, capsys):
    from vordapy._cli import main

    bim = compile_source(IIS_CASES["two rows on one variable"][0])
    assert main(["run", str(bim)]) == 1
    err = capsys.readouterr().err.splitlines()
    assert err[0] == "vordac: the model's last solve found the problem infeasible (problem status 0x07)"
    assert sorted(err[-3:-1]) == ["  constraint high <= 3", "  constraint low >= 5"]


def test_a_solve_the_solver_gives_up_on_is_failed_not_a_time_limit(load_source):
    model = load_source(GIVES_UP)
    with pytest.raises(vp.SolveError) as raised:
        vp.run(model)
    assert raised.value.outcome == "failed"
    assert model.problem_status.status_code == 0x0B


# An infinite side in the direction of no limit is no side; one that no
# point can meet is named by the entry it came from.
@pytest.mark.parametrize("capacity,demand,explanation", [
    ({"seattle": math.inf}, {}, None),
    ({"seattle": -math.inf}, {}, 'capacity["seattle"] is -inf in supply(seattle)'),
    ({}, {"topeka": math.inf}, 'demand["topeka"] is inf in meet(topeka)'),
])
def test_an_infinite_side_is_no_side_or_is_named(load_source, capacity, demand, explanation):
    model = load_source(TRANSPORT)
    data = transport_data()
    data["capacity"] = {**data["capacity"], **capacity}
    data["demand"] = {**data["demand"], **demand}
    if explanation is None:
        assert vp.run(model, data) == {"status": 3}
        assert model.find_identifier("problem.objval") == 900
        return
    with pytest.raises(vp.SolveError) as raised:
        vp.run(model, data)
    assert raised.value.explanation == explanation


SCENARIOS = [{"data": transport_data(topeka=topeka)} for topeka in (275, 400)]


@pytest.mark.parametrize("way", [{"threads": 2}, {"processes": 1}])
def test_a_scenario_whose_solve_gives_no_answer_has_a_solve_error(way):
    results = vp.run_scenarios(TRANSPORT, SCENARIOS, **way)
    assert results[0].ok and results[0].output == {"status": 3}
    error = results[1].error
    assert isinstance(error, vp.SolveError) and not results[1].ok
    assert error.outcome == "infeasible" and len(error.iis) == 5
    assert error.output == results[1].output == {"status": 7}
    with pytest.raises(vp.ScenariosFailed) as raised:
        vp.run_scenarios(TRANSPORT, SCENARIOS, check=True, **way)
    assert [type(e) for e in raised.value.exceptions] == [vp.SolveError]
    # The caller who reads the outcome itself says so.
    assert all(r.ok for r in vp.run_scenarios(TRANSPORT, SCENARIOS, check=True, check_solve=False, **way))


# The solver's optimum is x = 1, y = 3; test control moves x by 2 in the
# point the solver returns, as a wrong answer of the solver would.
DOUBTFUL = """
public x: decision integer bounds(0, 10);
public y: decision bounds(0, 3.5);
public cap: constraint = x + y <= 4;
maximise 1.5 * x + 2 * y;
public x_value: real = x.sol;
init to "vordapy:" x_value end
"""


def test_a_wrong_point_of_the_solver_is_doubtful_and_names_its_worst_violation(load_source, kvaltest):
    model = load_source(DOUBTFUL + MODEL_OUTCOME)
    kvaltest.force("KVALdbg_runmod.point", 2)
    with pytest.raises(vp.SolveError) as raised:
        vp.run(model)
    error = raised.value
    assert error.outcome == "doubtful" and error.status_code == 0x0D
    explanation = ("the solver's solution fails the check: constraint cap: activity 6 is above its upper side 4 by 2"
                   " (the worst of 3 violations)")
    assert error.explanation == model.problem_status.explanation == explanation
    assert str(error).splitlines() == [
        "the model's last solve returned a doubtful solution (problem status 0x0D)",
        "the solver's solution fails the runtime's check against the problem; its values are no answer",
        explanation,
    ]
    assert any(line.endswith("run-time warning: the solve is doubtful: " + explanation) for line in error.messages)
    # Never optimal; the solver's values are kept to be read.
    status = model.problem_status
    assert (status.is_solution_optimal, status.is_solution_available, status.is_optimization_finished,
            status.is_optimization_failed) == (False, True, True, False)
    assert repr(status) == "<ProblemStatus 0x0D: doubtful, solution available>"
    assert error.output == {"x_value": 3.0, "model_outcome": "doubtful"}
    info = vp.solve_info(model)
    assert vp.outcome(model) == info.outcome == "doubtful"
    assert math.isnan(info.gap)
    # Read by the caller itself, the run is no failure.
    assert vp.run(model, check_solve=False)["model_outcome"] == "doubtful"
    kvaltest.unforce("KVALdbg_runmod.point")
    assert vp.run(model) == {"x_value": 1.0, "model_outcome": "optimal"}
