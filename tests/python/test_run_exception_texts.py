"""Python exceptions raised inside the driver (data blocks, stream calls) are
reported as their one-line summary, "ValueError: message", without the
traceback, and a percent sign in the message stays text."""

import pytest

import _vordapy as vp

MESSAGE = "50% off"  # "% o" would be a conversion if the text were used as a format
SUMMARY = f"ValueError: {MESSAGE}"


def fail(*_):
    raise ValueError(MESSAGE)


def failing_deep(depth):
    """Raises after `depth` nested calls: a long traceback."""
    if depth:
        failing_deep(depth - 1)
    fail()


class Collider:
    """A key hashed like "i" whose comparison raises: looking "i" up fails."""

    def __hash__(self):
        return hash("i")

    __eq__ = fail


class FailingIter:
    __iter__ = fail


class FailingList(list):
    __getitem__ = fail


def failing_generator():
    yield "a"
    failing_deep(40)


@pytest.mark.parametrize("label,input_data", [
    pytest.param("i", lambda: {Collider(): 1}, id="input-lookup"),
    pytest.param("names", lambda: {"names": failing_generator()}, id="iteration-deep"),
    pytest.param("tags", lambda: {"tags": FailingIter()}, id="iter"),
    pytest.param("w", lambda: {"w": FailingList([1.0])}, id="item-access"),
])
def test_data_block_failures_give_the_exception_summary(load_source, capsys, label, input_data):
    model = load_source(f"""
        public i: integer;
        public names: set of string;
        public tags: list of string;
        public w: array(1..3) of real;
        init from "vordapy:" {label} end
        """)
    model.run(input_data())
    assert capsys.readouterr().err == f"vordapy: failed to initialize '{label}': {SUMMARY}\n"


class Stream:
    """A text stream whose methods can be made to fail."""

    encoding = "utf-8"

    def write(self, text):
        pass

    def flush(self):
        pass

    def read(self, size):
        return b""


class FailingWrite(Stream):
    write = fail


class FailingFlush(Stream):
    flush = fail


class FailingRead(Stream):
    read = fail


class FailingAttribute:
    out = property(fail)


WRITE = """
    private s: stream;
    s := open("vordapy:{name}", "w");
    writeln(s, "x");
    close(s);
    """
READ = """
    private s: stream;
    private v: integer;
    s := open("vordapy:{name}", "r");
    read(s, v);
    """


@pytest.mark.parametrize("source,name,registry,input_data,message", [
    pytest.param(WRITE, "W", FailingWrite(), None, SUMMARY, id="write"),
    pytest.param(WRITE, "W", FailingFlush(), None, SUMMARY, id="flush"),
    pytest.param(WRITE, "W.out", FailingAttribute(), None, SUMMARY, id="lazy-lookup"),
    pytest.param(READ, "W", FailingRead(), None, SUMMARY, id="read"),
    pytest.param(READ, "D", None, {"D": FailingRead()}, SUMMARY, id="run-input-read"),
    pytest.param(READ, "W.out", FailingAttribute(), None, f"vordapy: {SUMMARY}", id="open"),
])
def test_stream_call_failures_give_the_exception_summary(load_source, capsys, monkeypatch, source, name, registry,
                                                         input_data, message):
    if registry is not None:
        monkeypatch.setitem(vp.symbols, "W", registry)
    model = load_source(source.format(name=name))
    model.run(input_data)
    assert model.exec_status is vp.ExecStatus.IOERR
    err = capsys.readouterr().err
    assert err.splitlines()[0] == message  # the driver's message comes first
    assert "Traceback" not in err
