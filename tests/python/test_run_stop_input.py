"""Stopping and terminating a run that reads input that never ends: a
Python stream that keeps giving bytes, the device /dev/zero, a pipe that
gives nothing, and data blocks read from them. The request ends the run promptly, and the model
runs again afterwards."""

import os
import time

import pytest

import _vordapy as vp

from test_run_threads import wait_until

# How long a stopped run may take to end; the aim is well under 100 ms.
BOUND = 2.0


class Trickle:
    """A byte stream whose read() keeps giving a few bytes without a line
    end (after `head`): a line that would take minutes to reach the string
    limit."""

    def __init__(self, piece=b"x" * 64, head=b""):
        self.piece, self.head = piece, head

    def read(self, size):
        head, self.head = self.head, b""
        return head + self.piece


# Models that read the stream named by NAME: a line into a string,
# skipping a line, and a data block.
READ_LINE = """
    param NAME = "";
    public line: string;
    private s: stream;
    s := open(NAME, "r");
    read(s, line);
    writeln("read ", size(line));
    """
SKIP_LINE = """
    param NAME = "";
    private s: stream;
    s := open(NAME, "r");
    readln(s);
    writeln("read 2");
    """
BLOCK = """
    param NAME = "";
    public line: string;
    init from NAME line end
    writeln("read ", size(line));
    """

# Each source: the model, the stream it reads, and the Python object
# behind "vordapy:T" (None for a file).
SOURCES = {
    "python-stream-line": (READ_LINE, "vordapy:T", lambda: Trickle()),
    "python-stream-string-in-block": (BLOCK, "vordapy:T", lambda: Trickle(head=b'line: "')),
    "python-stream-blanks-in-block": (BLOCK, "vordapy:T", lambda: Trickle(b" \n" * 32)),
    "dev-zero-line-skipped": (SKIP_LINE, "/dev/zero", None),
    "pipe-without-data": (READ_LINE, "PIPE", None),
}


@pytest.fixture
def silent_pipe(tmp_path):
    """A named pipe whose writer stays open and writes nothing: a read of
    it blocks."""
    path = tmp_path / "pipe"
    os.mkfifo(path)
    writer = os.open(path, os.O_RDWR)  # opens without waiting for a reader
    yield str(path)
    os.close(writer)


def request_after(run_in_thread, model, request, delay=0.05, **run_arguments):
    """Runs the model in a thread, makes the request once it has run for
    `delay` seconds and returns how long the run took to end after it."""
    thread, _ = run_in_thread(model, **run_arguments)
    wait_until(lambda: model.is_running)
    time.sleep(delay)
    assert model.is_running, "the run ended before the request"
    asked = time.monotonic()
    request(model)
    thread.join(BOUND)
    took = time.monotonic() - asked
    assert not thread.is_alive(), "the request did not end the run"
    return took


@pytest.mark.parametrize("request_name", ["stop", "terminate"])
@pytest.mark.parametrize("source", SOURCES)
def test_a_request_ends_an_endless_read_promptly(run_in_thread, load_source, tmp_path, silent_pipe, capfd, source,
                                                 request_name):
    text, stream, endless = SOURCES[source]
    if stream == "PIPE":
        stream = silent_pipe
    model = load_source(text)
    if endless:
        model.symbols["T"] = endless()
    took = request_after(run_in_thread, model, getattr(vp.Model, request_name), exec_params={"NAME": stream})
    assert took < BOUND
    assert model.exec_status is vp.ExecStatus.STOP
    assert capfd.readouterr().out == ""
    # The model runs again, on input that ends.
    finite = tmp_path / "finite.txt"
    finite.write_text('line: "ab"\n' if text is BLOCK else "ab\n")
    model.run(exec_params={"NAME": str(finite)})
    assert model.exec_status is vp.ExecStatus.OK
    assert capfd.readouterr().out == "read 2\n"


# Reading /dev/zero without a request ends by itself: a line of NUL bytes
# at the string limit, a word at the same limit, a data block at its first
# byte, which is no label.
ENDS_BY_ITSELF = {
    "line": (READ_LINE, vp.ExecStatus.ERROR, "a string of more than 2^26 bytes"),
    "word": ("""
        param NAME = "";
        private n: integer; private s: stream;
        s := open(NAME, "r"); read(s, n);
        """, vp.ExecStatus.IOERR, "a word of more than 2^26 bytes"),
    "block": (BLOCK, vp.ExecStatus.IOERR, "bad data in '/dev/zero' (line 1): a label expected"),
}


@pytest.mark.parametrize("source", ENDS_BY_ITSELF)
def test_endless_dev_zero_input_ends_at_a_limit(run_in_thread, load_source, capfd, source):
    text, status, message = ENDS_BY_ITSELF[source]
    model = load_source(text)
    thread, _ = run_in_thread(model, exec_params={"NAME": "/dev/zero"})
    thread.join(10 * BOUND)
    assert not thread.is_alive(), "the read did not end at a limit"
    assert model.exec_status is status
    assert message in capfd.readouterr().err
