"""Strings entering a model from Python hold at most 2^26 bytes: input
values, parameters, and the streams and data blocks read from Python
objects. Longer ones are refused plainly, never stored cut or empty."""

import pytest

import _vordapy as vp

LIMIT = 2 ** 26
TOO_LONG = "a string of more than 2^26 bytes"
REFUSED = f"Failed to create string value: the runtime refused a string of {LIMIT + 1} bytes"


class Endless:
    """A byte stream whose read() gives a line that never ends, a MiB at a
    time (more than asked, as a read may)."""

    piece = b"x" * (1 << 20)

    def __init__(self, head=b""):
        self.head = head

    def read(self, size):
        head, self.head = self.head, b""
        return head + self.piece


INPUTS = """
    public s: string = "kept";
    public names: set of string;
    public words: list of string;
    public cost: array(1..2) of string default "";
    public n: integer;
    init from "vordapy:" s, names, words, cost, n end
    writeln(size(s), " ", size(names), " ", size(words), " ", size(cost[2]), " ", n);
    """


# Each input holds one string a byte over the limit (made when the test
# runs, not when it is collected).
OVER_LIMIT_INPUTS = {
    "s": lambda big: big,
    "names": lambda big: ["a", big],
    "words": lambda big: ("a", big),
    "cost": lambda big: {1: "a", 2: big},
}


@pytest.mark.parametrize("label", OVER_LIMIT_INPUTS)
def test_input_strings_over_the_limit_are_refused(load_source, capfd, label):
    model = load_source(INPUTS)
    model.run({label: OVER_LIMIT_INPUTS[label]("x" * (LIMIT + 1)), "n": 3})
    assert model.exec_status is vp.ExecStatus.OK  # the other labels go on
    out, err = capfd.readouterr()
    assert f"vordapy: failed to initialize '{label}': {REFUSED}" in err
    sizes = dict(zip(["s", "names", "words", "cost"], out.split()))
    assert sizes[label] == {"s": "4", "names": "1", "words": "1", "cost": "0"}[label]
    assert out.split()[-1] == "3"


def test_input_string_at_the_limit_is_taken(load_source, capfd):
    model = load_source(INPUTS)
    model.run({"s": "y" * LIMIT, "cost": {2: "z" * LIMIT}})
    assert model.exec_status is vp.ExecStatus.OK
    assert capfd.readouterr().out == f"{LIMIT} 0 0 {LIMIT} 0\n"


@pytest.mark.parametrize("length,status", [(LIMIT, vp.ExecStatus.OK), (LIMIT + 1, vp.ExecStatus.ERROR)],
                         ids=["at-limit", "over-limit"])
def test_string_parameters_stop_at_the_limit(load_source, capfd, length, status):
    model = load_source('param S = ""; writeln(size(S));\n')
    model.run(exec_params={"S": "p" * length})
    assert model.exec_status is status
    out, err = capfd.readouterr()
    assert (out, TOO_LONG in err) == ((f"{LIMIT}\n", False) if status is vp.ExecStatus.OK else ("", True))


READ_LINE = """
    public line: string;
    private s: stream;
    s := open("vordapy:T", "r");
    read(s, line);
    writeln("not reached");
    """

BLOCK_STRING = """
    public line: string;
    init from "vordapy:T" line end
    writeln("not reached");
    """


@pytest.mark.parametrize("source,head", [(READ_LINE, b""), (BLOCK_STRING, b'line: "')], ids=["read", "data-block"])
def test_endless_strings_from_python_streams_end_at_the_limit(load_source, capfd, source, head):
    model = load_source(source)
    model.symbols["T"] = Endless(head)
    model.run()
    assert model.exec_status is vp.ExecStatus.ERROR
    out, err = capfd.readouterr()
    assert out == ""
    assert TOO_LONG in err
