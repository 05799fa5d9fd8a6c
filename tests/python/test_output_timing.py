"""Model output reaches a terminal while the model runs, line by line as
Python's own output does; a pipe keeps the runtime's pieces."""

import os
import pty
import select
import subprocess
import sys
import time

import pytest

# A market-split problem (4 rows, 34 binaries): the solver cannot finish it
# within its time limit, so the solve lasts as long as the limit.
CHILD = r"""
import random, sys
import vordapy as vp
rng = random.Random(7)
rows, columns = 4, 34
a = [[rng.randrange(100) for _ in range(columns)] for _ in range(rows)]
lines = [f"public x: array(1..{columns}) of decision binary;",
         f"public up: array(1..{rows}) of decision;", f"public down: array(1..{rows}) of decision;",
         f"public split: array(1..{rows}) of constraint;"]
for i, row in enumerate(a, 1):
    terms = " + ".join(f"{c} * x[{j}]" for j, c in enumerate(row, 1))
    lines.append(f"split[{i}] := {terms} + up[{i}] - down[{i}] = {sum(row) // 2};")
lines += ['writeln("solving...");', f"minimise sum(i in 1..{rows}) (up[i] + down[i]);", 'writeln("solved");']
with vp.from_source("\n".join(lines)) as model:
    vp.run(model, params={"solver.time_limit": float(sys.argv[1])})
"""

SOLVE_SECONDS = 6


def child_env():
    return {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}


def arrival_times(read, deadline):
    """Seconds after the start at which each line arrived, by its text."""
    start, pending, seen = time.monotonic(), b"", {}
    while time.monotonic() < deadline:
        chunk = read()
        if chunk is None:
            continue
        if not chunk:
            break
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            seen.setdefault(line.strip().decode(errors="replace"), time.monotonic() - start)
    return seen


def arrivals(seconds, terminal):
    """Runs the child with its output to a pseudo-terminal or a pipe; the
    seconds at which each of its lines arrived."""
    if terminal:
        reader, writer = pty.openpty()
    else:
        reader, writer = os.pipe()
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(seconds)], stdin=subprocess.DEVNULL,
                             stdout=writer, stderr=subprocess.PIPE, env=child_env())
    os.close(writer)

    def read():
        ready, _, _ = select.select([reader], [], [], 0.5)
        if not ready:
            return None
        try:
            return os.read(reader, 4096)
        except OSError:  # the terminal closed with the child
            return b""

    try:
        seen = arrival_times(read, time.monotonic() + 120)
        assert child.wait(timeout=60) == 0, child.stderr.read()
    finally:
        child.kill()
        child.wait()
        child.stderr.close()
        os.close(reader)
    assert "solving..." in seen and "solved" in seen, seen
    return seen


def test_output_to_a_terminal_arrives_while_the_solve_runs():
    seen = arrivals(SOLVE_SECONDS, terminal=True)
    # The line written before the solve arrives well before the solve ends.
    assert seen["solving..."] < seen["solved"] - SOLVE_SECONDS / 2, seen


def test_output_to_a_pipe_keeps_the_runtimes_pieces():
    seen = arrivals(2, terminal=False)
    assert seen["solved"] - seen["solving..."] < 1, seen  # one piece, at the end


@pytest.mark.parametrize("stdout,watched", [
    (type("Terminal", (), {"isatty": lambda self: True})(), True),
    (type("Pipe", (), {"isatty": lambda self: False})(), False),
    (object(), False),  # no isatty at all
])
def test_output_is_watched_in_a_terminal(monkeypatch, stdout, watched):
    from vordapy import _output

    monkeypatch.setattr(sys, "stdout", stdout)
    assert _output.output_is_watched() is watched
