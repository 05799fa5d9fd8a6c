"""Ctrl-C and other requests to stop the program during a run: SIGINT stops
a run on the main thread and raises KeyboardInterrupt at once, and an
exception that is not an Exception (KeyboardInterrupt, SystemExit) raised
by Python code the driver calls stops the run and reaches the caller."""

import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _vordapy as vp

# Every model tells that its run is under way by writing to "vordapy:ready"
# first; its parameter makes a second run short.
START = 'private s: stream;\ns := open("vordapy:ready", "w");\nwriteln(s, "go");\nclose(s);\n'
MODELS = {
    "endless loop": ("param FOREVER = 1;\nprivate t = 0;\nwhile FOREVER = 1 do t := (t + 1) mod 7; end\n",
                     {"FOREVER": 0}),
    "sleep": ("param MS = 100000;\nsleep(MS);\n", {"MS": 1}),
    "finite loop": ("param N = 2000000000;\nprivate t = 0;\nfor k in 1..N do t := (t + k) mod 7; end\n",
                    {"N": 10}),
    "output to sys.stdout": ('param N = 100000000;\nfor k in 1..N do writeln("line ", k); end\n', {"N": 3}),
}

# The child: "ready" on its stdout once the model runs, then "interrupted"
# when run() raised KeyboardInterrupt, then the second run's status.
CHILD = """
import io, signal, sys, _vordapy as vp

class Ready:
    encoding = "utf-8"
    told = False
    def write(self, text):
        # Told first: the signal may arrive as soon as the line is out,
        # and the second run must not tell again.
        if not self.told:
            self.told = True
            sys.__stdout__.write("ready\\n")
            sys.__stdout__.flush()

class Sink:
    encoding = "utf-8"
    def write(self, text):
        pass
    def flush(self):
        pass

model = vp.load_model(BIM)
{setup}
vp.symbols["ready"] = Ready()
sys.stdout = Sink()
try:
    model.run()
except KeyboardInterrupt:
    sys.__stdout__.write("interrupted " + model.exec_status.name + "\\n")
else:
    sys.__stdout__.write("not interrupted " + model.exec_status.name + "\\n")
sys.__stdout__.flush()
model.run(exec_params=SHORT)
print("again", model.exec_status.name, file=sys.__stdout__)
"""


def interrupt_child(bim, short, setup=""):
    """Runs the child, sends SIGINT once the model runs: (seconds from the
    signal to the child's answer, the child's lines, its exit code)."""
    script = f"BIM, SHORT = {str(bim)!r}, {short!r}\n" + CHILD.replace("{setup}", textwrap.dedent(setup))
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    watchdog = threading.Timer(60, child.kill)
    watchdog.start()
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read()
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        answer = child.stdout.readline()
        elapsed = time.monotonic() - sent
        # Read through the same buffered file: what readline read ahead is
        # in its buffer.
        lines = [answer.strip()] + child.stdout.read().splitlines()
        errors = child.stderr.read()
        child.wait()
    finally:
        watchdog.cancel()
        child.kill()
    return elapsed, lines, child.returncode, errors


@pytest.mark.parametrize("kind", MODELS)
def test_sigint_stops_a_run_on_the_main_thread(compile_source, kind):
    text, short = MODELS[kind]
    bim = compile_source(START + text)
    elapsed, lines, code, errors = interrupt_child(bim, short)
    assert (lines, code, errors) == (["interrupted STOP", "again OK"], 0, "")
    assert elapsed < 2.0, elapsed


def test_a_python_handler_runs_when_the_stopped_run_returns(compile_source):
    text, short = MODELS["sleep"]
    bim = compile_source(START + text)
    elapsed, lines, code, errors = interrupt_child(bim, short, """
        def handler(number, frame):
            print("handler", file=sys.__stdout__)
        signal.signal(signal.SIGINT, handler)
        """)
    assert (lines, code, errors) == (["handler", "not interrupted STOP", "again OK"], 0, "")
    assert elapsed < 2.0, elapsed


def test_an_ignored_sigint_leaves_the_run_alone(compile_source):
    bim = compile_source(START + "param MS = 300;\nsleep(MS);\n")
    elapsed, lines, code, errors = interrupt_child(bim, {"MS": 1}, "signal.signal(signal.SIGINT, signal.SIG_IGN)")
    assert (lines, code, errors) == (["not interrupted OK", "again OK"], 0, "")


def test_sigint_before_the_run_is_handled_by_python(compile_source):
    # A handler set back by Python after the run installed ours is seen again.
    bim = compile_source(START + MODELS["sleep"][0])
    elapsed, lines, code, errors = interrupt_child(bim, {"MS": 1}, """
        model.run(exec_params={"MS": 1})
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.default_int_handler)
        """)
    assert (lines[0], code, errors) == ("interrupted STOP", 0, "")
    assert elapsed < 2.0, elapsed


def test_sigint_stops_the_outer_run_after_a_nested_run_has_ended(compile_source):
    # The outer run's stream runs another model to its end on the same
    # thread, then says "ready": SIGINT goes to the outer run again. The
    # outer model sleeps a few seconds only, so that a signal that did not
    # reach it shows as a late KeyboardInterrupt after an OK run.
    bim = compile_source(START + "param MS = 5000;\nsleep(MS);\n")
    inner = compile_source("public x: integer;\nx := 1;\n", name="inner")
    elapsed, lines, code, errors = interrupt_child(bim, {"MS": 1}, f"""
        inner = vp.load_model({str(inner)!r})
        class NestedRunThenReady:
            encoding = "utf-8"
            told = False
            def write(self, text):
                if not self.told:
                    self.told = True
                    inner.run()
                    ended = inner.exec_status.name
                    sys.__stdout__.write("ready\\n" if ended == "OK" else "nested run " + ended + "\\n")
                    sys.__stdout__.flush()
        model.symbols["ready"] = NestedRunThenReady()
        """)
    assert (lines, code, errors) == (["interrupted STOP", "again OK"], 0, "")
    assert elapsed < 2.0, elapsed


def test_runs_on_other_threads_are_not_stopped_by_sigint(compile_source):
    # The signal handler only trips Python's flag for a run that is not
    # on the main thread: the run goes on and ends by itself.
    bim = compile_source("param MS = 300;\nsleep(MS);\n")
    script = f"""
import os, signal, threading, time, _vordapy as vp
model = vp.load_model({str(bim)!r})
thread = threading.Thread(target=model.run)
thread.start()
while not model.is_running:
    time.sleep(0.001)
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(5)
except KeyboardInterrupt:
    print("main interrupted")
thread.join()
print(model.exec_status.name)
"""
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert (child.stdout, child.stderr, child.returncode) == ("main interrupted\nOK\n", "", 0)


class Raising:
    """A text stream whose write raises the exception it was given."""

    encoding = "utf-8"

    def __init__(self, exception):
        self.exception, self.writes = exception, 0

    def write(self, text):
        self.writes += 1
        raise self.exception

    def read(self, size):
        raise self.exception


@pytest.mark.parametrize("exception", [KeyboardInterrupt("from write"), SystemExit(3)])
def test_a_base_exception_in_a_stream_write_stops_the_run_and_is_raised(load_source, exception):
    model = load_source('param N = 100000000;\nfor k in 1..N do writeln("line ", k); end\n')
    stream = Raising(exception)
    model.symbols["out"] = stream
    model.set_default_stream(vp.StreamType.OUTPUT, "vordapy:out")
    with pytest.raises(type(exception)) as raised:
        model.run()
    assert raised.value is exception
    assert (model.exec_status, stream.writes) == (vp.ExecStatus.STOP, 1)
    model.symbols["out"] = None
    model.set_default_stream(vp.StreamType.OUTPUT, "vordapy:kept")
    assert model.run(exec_params={"N": 2}) == {"kept": b"line 1\nline 2\n"}


def test_a_base_exception_in_a_stream_read_stops_the_run_and_is_raised(load_source):
    model = load_source('private s: stream;\nprivate t: string;\ns := open("vordapy:inp", "r");\n'
                        'readln(s, t);\nwhile true do sleep(1); end\n')
    model.symbols["inp"] = Raising(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        model.run()
    assert model.exec_status is vp.ExecStatus.STOP


def test_an_exception_in_a_stream_write_is_still_a_message(load_source, capsys):
    model = load_source('writeln("line");\n')
    model.symbols["out"] = Raising(ValueError("refused"))
    model.set_default_stream(vp.StreamType.OUTPUT, "vordapy:out")
    assert model.run() == {}
    assert model.exec_status is vp.ExecStatus.IOERR
    assert "ValueError: refused" in capsys.readouterr().err


def test_a_base_exception_in_input_conversion_stops_the_run(load_source):
    class Interrupting:
        def __iter__(self):
            raise KeyboardInterrupt

    model = load_source("public l: list of integer;\ninit from \"vordapy:\" l end\nwhile true do sleep(1); end\n")
    with pytest.raises(KeyboardInterrupt):
        model.run(input_data={"l": Interrupting()})
    assert model.exec_status is vp.ExecStatus.STOP


def test_a_keyboard_interrupt_raised_by_a_nested_run_stops_the_outer_run(load_source):
    inner = load_source("sleep(100000);\n")
    outer = load_source('param N = 100000000;\nfor k in 1..N do writeln("line ", k); end\n')

    class RunsInner:
        encoding = "utf-8"

        def write(self, text):
            threading.Timer(0.05, lambda: inner.stop()).start()
            inner.run()
            raise KeyboardInterrupt

    outer.symbols["out"] = RunsInner()
    outer.set_default_stream(vp.StreamType.OUTPUT, "vordapy:out")
    with pytest.raises(KeyboardInterrupt):
        outer.run()
    assert (outer.exec_status, inner.exec_status) == (vp.ExecStatus.STOP, vp.ExecStatus.STOP)


def test_forking_after_a_run_finds_no_helper_thread(compile_source):
    # The thread that makes the stop requests is ended before a fork (the
    # interpreter warns about forking with threads) and started again by
    # the next run, in the parent and in the child.
    bim = compile_source("public x: integer;\nx := 1;\n")
    script = f"""
import os, warnings, _vordapy as vp
model = vp.load_model({str(bim)!r})
model.run()
warnings.simplefilter("error")
for attempt in range(2):
    pid = os.fork()
    if pid == 0:
        model.run()
        os._exit(0 if model.exec_status is vp.ExecStatus.OK else 1)
    assert os.waitpid(pid, 0)[1] == 0
    model.run()
print("ok")
"""
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert (child.stdout, child.stderr, child.returncode) == ("ok\n", "", 0)
