"""Re-solves within a run go on from the solver instance of the run's last
solve; a new run of the model starts from nothing."""

import vordapy as vp

from test_solution_attributes import TRANSPORT

# The first solve, then one after a change of cost and one after a new row.
RESOLVES = TRANSPORT + """
writeln(problem.iterations, " ", problem.objval);
dist["seattle", "topeka"] := 1.55;
minimise sum(p in PLANTS, m in MARKETS) 90 * dist[p, m] / 1000 * ship[p, m];
writeln(problem.iterations, " ", problem.objval);
public cap: constraint = ship["san-diego", "topeka"] <= 200;
minimise sum(p in PLANTS, m in MARKETS) 90 * dist[p, m] / 1000 * ship[p, m];
writeln(problem.iterations, " ", problem.objval, " ", problem.outcome);
"""


def lines(capsys):
    return [line.split() for line in capsys.readouterr().out.splitlines()]


def test_a_second_run_does_not_start_from_the_first_runs_instance(capsys):
    with vp.from_source(RESOLVES) as model:
        vp.run(model, {})
        first = lines(capsys)
        vp.run(model, {})
        second = lines(capsys)
        vp.run(model, {}, {"solver.warm_start": False})
        cold = lines(capsys)
    assert first == second
    # The run's first solve starts from nothing, as without warm starts.
    assert first[0] == cold[0] and int(first[0][0]) > 0
    # The re-solves give the optima of solves from nothing, in fewer
    # iterations.
    assert [line[1:] for line in first] == [line[1:] for line in cold]
    assert first[2][2] == "optimal"
    assert sum(int(line[0]) for line in first[1:]) < sum(int(line[0]) for line in cold[1:])
