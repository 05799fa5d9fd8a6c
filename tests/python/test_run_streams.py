"""Model text streams through the vordapy driver: the default streams, the
symbol registries, and streams bound to the run's dictionaries."""

import io
import sys

import pytest

import _vordapy as vp


class Recorder:
    """A text stream that records every write and flush."""

    encoding = "utf-8"

    def __init__(self):
        self.events = []

    def write(self, text):
        self.events.append(("write", text))

    def flush(self):
        self.events.append(("flush",))

    def text(self):
        return "".join(e[1] for e in self.events if e[0] == "write")


@pytest.fixture
def global_symbols():
    saved = dict(vp.symbols)
    yield vp.symbols
    vp.symbols.clear()
    vp.symbols.update(saved)


def writer(name, text="hello", stream="s"):
    return f"""
        private {stream}: stream;
        {stream} := open("vordapy:{name}", "w");
        writeln({stream}, "{text}");
        close({stream});
        """


def test_default_output_follows_sys_stdout(load_source, capsys):
    model = load_source('writeln("to stdout");\nwriteln(stderr, "to stderr");\n')
    model.run()
    captured = capsys.readouterr()
    assert (captured.out, captured.err) == ("to stdout\n", "to stderr\n")
    replaced = io.StringIO()
    saved, sys.stdout = sys.stdout, replaced
    try:
        model.run()
    finally:
        sys.stdout = saved
    assert replaced.getvalue() == "to stdout\n"


def test_stream_from_the_module_registry_is_written_and_flushed(load_source, global_symbols):
    recorder = Recorder()
    global_symbols["K"] = recorder
    model = load_source(writer("K"))
    assert model.run() == {}
    assert recorder.text() == "hello\n"
    assert ("flush",) in recorder.events


def test_model_symbols_win_and_none_counts_as_absent(load_source, global_symbols):
    model_stream, module_stream = io.StringIO(), io.StringIO()
    global_symbols["K"] = module_stream
    model = load_source(writer("K"))
    model.symbols["K"] = model_stream
    model.run()
    assert (model_stream.getvalue(), module_stream.getvalue()) == ("hello\n", "")
    model.symbols["K"] = None
    model.run()
    assert module_stream.getvalue() == "hello\n"


def test_bytes_streams_receive_bytes(load_source, global_symbols):
    global_symbols["B"] = io.BytesIO()
    load_source(writer("B", "é")).run()
    assert global_symbols["B"].getvalue() == "é\n".encode()


def test_unknown_names_are_captured_in_the_output(load_source):
    model = load_source(writer("R", "one") + writer("R", "two", stream="s2") + """
        private e: stream;
        e := open("vordapy:EMPTY", "w");
        close(e);
        """)
    assert model.run() == {"R": b"two\n"}


def test_run_input_is_served_in_pieces(load_source):
    model = load_source("""
        public total: integer;
        private s: stream;
        private v: integer;
        s := open("vordapy:D", "r");
        for i in 1..3 do
          read(s, v);
          total := total + v;
        end
        close(s);
        init to "vordapy:" total end
        """)
    data = {"D": b"10 20 " + b" " * 5000 + b"30\n"}
    assert model.run(data) == {"total": 60}
    assert data == {"D": b"10 20 " + b" " * 5000 + b"30\n"}  # not changed


def test_run_input_of_the_wrong_kind(load_source, capsys):
    model = load_source("""
        private s: stream;
        private v: integer;
        s := open("vordapy:D", "r");
        read(s, v);
        """)
    model.run({"D": "not bytes"})
    assert model.exec_status is vp.ExecStatus.IOERR
    assert "has no attribute 'read'" in capsys.readouterr().err


def test_registry_objects_are_read_through_their_buffer(load_source, global_symbols, monkeypatch):
    class Stdin:
        buffer = io.BytesIO(b"41\n")

    monkeypatch.setattr(sys, "stdin", Stdin())
    model = load_source("""
        public x: integer;
        read(x);
        init to "vordapy:" x end
        """)
    assert model.run() == {"x": 41}


def test_read_returning_too_much_gives_its_first_value(load_source, global_symbols):
    class Generous:
        calls = []

        def read(self, size):
            self.calls.append(size)
            return b"5 " + b" " * size + b"6\n" if len(self.calls) == 1 else b""

    global_symbols["G"] = Generous()
    model = load_source("""
        public x: integer;
        private f: stream;
        f := open("vordapy:G", "r");
        read(f, x);
        init to "vordapy:" x end
        """)
    assert model.run() == {"x": 5}
    assert Generous.calls and Generous.calls[0] > 0


def test_dotted_names_take_one_attribute(load_source, global_symbols):
    holder = type("Holder", (), {})()
    setattr(holder, "y.z", io.StringIO())
    global_symbols["x"] = holder
    load_source(writer("x.y.z")).run()
    assert getattr(holder, "y.z").getvalue() == "hello\n"


def test_missing_dotted_input_is_reported(load_source, capsys):
    model = load_source("""
        private s: stream;
        s := open("vordapy:nothing.here", "r");
        """)
    model.run()
    assert model.exec_status is vp.ExecStatus.IOERR
    assert "vordapy: input stream not found: nothing.here" in capsys.readouterr().err


def test_write_failures_are_io_errors(load_source, global_symbols, capsys):
    class Broken:
        encoding = "utf-8"

        def write(self, text):
            raise OSError("disk full")

    global_symbols["W"] = Broken()
    model = load_source(writer("W"))
    model.run()
    assert model.exec_status is vp.ExecStatus.IOERR
    assert "disk full" in capsys.readouterr().err


def test_lazy_stream_without_its_object(load_source, global_symbols):
    model = load_source('writeln("lost");\n')
    del global_symbols["sys"]  # as after the interpreter-exit hook: no sys.stdout to find
    model.run()
    global_symbols["sys"] = sys
    assert model.exec_status is vp.ExecStatus.IOERR


class FreshStreams:
    """A registry entry whose attributes `out` and `stdout` are a new
    Recorder at every lookup (`stderr` is the current sys.stderr)."""

    def __init__(self):
        self.made = []

    @property
    def out(self):
        self.made.append(Recorder())
        return self.made[-1]

    stdout = out

    @property
    def stderr(self):
        return sys.stderr

    def texts(self):
        return [r.text() for r in self.made]


@pytest.fixture
def default_output(load_source):
    """default_output(setter, wdm, name) -> a model writing "a" and "b" on
    lines to its default output, set by the model or by the package."""
    setters = []

    def make(setter, wdm, name):
        model = load_source('writeln("a");\nwriteln("b");\n')
        (model if setter == "model" else vp.config).set_default_stream(wdm, name)
        setters.append(setter)
        return model

    yield make
    if "config" in setters:
        vp.config.set_default_stream(vp.StreamType.OUTPUT, "vordapy:sys.stdout")


@pytest.mark.parametrize("setter", ["model", "config"])
@pytest.mark.parametrize("wdm,events", [
    # one piece at the end, flushed as it is written and again at close
    (vp.StreamType.OUTPUT, [("write", "a\nb\n"), ("flush",), ("flush",)]),
    # every line its own write, each followed by its own flush
    (vp.StreamType.OUTPUT | vp.StreamType.LINBUF,
     [("write", "a\n"), ("flush",), ("write", "b\n"), ("flush",), ("flush",)]),
])
def test_default_output_buffering(default_output, global_symbols, setter, wdm, events):
    recorder = Recorder()
    global_symbols["LINES"] = recorder
    default_output(setter, wdm, "vordapy:LINES").run()
    assert recorder.events == events


def test_default_output_looks_sys_stdout_up_at_every_write(default_output, global_symbols):
    streams = FreshStreams()
    global_symbols["sys"] = streams
    default_output("model", vp.StreamType.OUTPUT | vp.StreamType.LINBUF, "vordapy:sys.stdout").run()
    assert streams.texts() == ["a\n", "b\n"]


def line_copier(target):
    """A model copying the line of its run input D to the stream `target`."""
    return f"""
        private line: string;
        private d: stream;
        private s: stream;
        d := open("vordapy:D", "r");
        read(d, line);
        s := open("vordapy:{target}", "w");
        write(s, line);
        close(s);
        """


PIECE = 4096  # the runtime hands output over in pieces of at most this many bytes


@pytest.mark.parametrize("target", ["K", "holder.out"])
@pytest.mark.parametrize("data,text", [
    pytest.param(b"a" * (PIECE - 1) + "é".encode(), "a" * (PIECE - 1) + "é", id="2-byte-split"),
    pytest.param(b"a" * (PIECE - 2) + "😀z".encode(), "a" * (PIECE - 2) + "😀z", id="4-byte-split"),
    pytest.param(("a" + "é" * PIECE).encode(), "a" + "é" * PIECE, id="every-piece-split"),
    pytest.param(b"ab\xffcd\xe0\x80e", "ab\ufffdcd\ufffd\ufffde", id="invalid-bytes"),
    pytest.param(b"ab\xc3", "ab\ufffd", id="unfinished-at-close"),
    pytest.param(b"a" * (PIECE - 1) + b"\xf0\x9f", "a" * (PIECE - 1) + "\ufffd", id="unfinished-after-a-piece"),
])
def test_text_streams_receive_whole_characters(load_source, global_symbols, target, data, text):
    stream = io.StringIO()
    global_symbols["K"] = stream
    global_symbols["holder"] = type("Holder", (), {"out": stream})()
    load_source(line_copier(target)).run({"D": data})
    assert stream.getvalue() == text


def test_a_split_character_follows_the_lazy_stream(load_source, global_symbols):
    streams = FreshStreams()
    global_symbols["fresh"] = streams
    load_source(line_copier("fresh.out")).run({"D": b"a" * (PIECE - 1) + "é!".encode()})
    assert streams.texts() == ["a" * (PIECE - 1), "é!"]


class MoreThanAsked:
    """A byte stream whose read(n) gives up to n + 1000 bytes."""

    def __init__(self, data):
        self.data, self.position = data, 0

    def read(self, size):
        piece = self.data[self.position:self.position + size + 1000]
        self.position += len(piece)
        return piece


DIGITS = "".join(str(i % 10) for i in range(10000))


@pytest.mark.parametrize("where,source,line", [
    pytest.param("symbols", lambda: io.StringIO("é" * 3000), "é" * 3000, id="text-object"),  # 6000 bytes
    pytest.param("symbols", lambda: MoreThanAsked(DIGITS.encode()), DIGITS, id="registry-object"),
    pytest.param("input", lambda: MoreThanAsked(DIGITS.encode()), DIGITS, id="run-input-object"),
])
def test_reads_giving_more_than_asked_lose_nothing(load_source, where, source, line):
    model = load_source("""
        public line: string;
        private s: stream;
        s := open("vordapy:T", "r");
        read(s, line);
        close(s);
        init to "vordapy:" line end
        """)
    if where == "symbols":
        model.symbols["T"] = source()
    assert model.run({"T": source()} if where == "input" else None) == {"line": line}


LINES_READER = """
    public lines: list of string;
    private line: string;
    private s: stream;
    s := open("vordapy:T", "r");
    readln(s, line);
    while line <> "" do append(lines, line); readln(s, line); end
    close(s);
    init to "vordapy:" lines end
    """


def text_over(data, **options):
    return io.TextIOWrapper(io.BytesIO(data), **options)


def read_a_line(stream):
    stream.readline()
    return stream


@pytest.mark.parametrize("source,lines", [
    # Python took the first line: the text layer holds the rest of what it
    # drained from the buffer, and the model goes on from there.
    pytest.param(lambda: read_a_line(text_over(b"header\nline2\nline3\n")), ["line2", "line3"], id="after-readline"),
    pytest.param(lambda: read_a_line(text_over("x\nyé\n".encode("latin-1"), encoding="latin-1")), ["yé"],
                 id="after-readline-latin-1"),
    # Untouched, or read to a place the buffer shares: read as bytes.
    pytest.param(lambda: text_over(b"a\nb\n"), ["a", "b"], id="untouched"),
    pytest.param(lambda: text_over(b"a\r\nb\r\n", newline=""), ["a", "b"], id="untouched-crlf"),
])
def test_text_streams_go_on_where_python_left_off(load_source, source, lines):
    model = load_source(LINES_READER)
    model.symbols["T"] = source()
    assert model.run() == {"lines": lines}


def test_sys_stdin_after_input_goes_on_with_the_next_line(load_source, monkeypatch):
    monkeypatch.setattr(sys, "stdin", text_over(b"name\n41\n"))
    assert input() == "name"
    model = load_source("""
        public x: integer;
        read(x);
        init to "vordapy:" x end
        """)
    assert model.run() == {"x": 41}
