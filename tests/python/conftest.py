"""Shared fixtures: compiling models from source text, runs in threads that
end with their test, and the test-control interface of our runtime
libraries (loaded through ctypes from the folder the module reports as its
library path). Also what a hang of the whole run leaves to see: on SIGTERM
(tools/test-helpers.sh ends a run that takes too long with it) every
thread's Python traceback is written to the standard error, and with
VORDAPY_TEST_PROGRESS set each test's name is written to that file as it
starts."""

import ctypes
import faulthandler
import os
import signal
import sys
import textwrap
import threading

import pytest

import _vordapy as vp

import run_ending


def pytest_configure(config):
    # Output capture is suspended here: descriptor 2 is the real standard
    # error, which the dump must reach while a test's output is captured.
    faulthandler.register(signal.SIGTERM, file=os.dup(2), all_threads=True, chain=True)


def pytest_runtest_logstart(nodeid, location):
    progress = os.environ.get("VORDAPY_TEST_PROGRESS")
    if progress:
        with open(progress, "w") as out:
            out.write(nodeid + "\n")


_session_status = [0]


def pytest_sessionfinish(session, exitstatus):
    _session_status[0] = int(exitstatus)


@pytest.hookimpl(trylast=True)
def pytest_unconfigure(config):
    # The report is out; finalizing would wait for the runs no request
    # could end (run_ending.py).
    if run_ending.endless:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(_session_status[0] or 1)


class TestControl:
    """The kvaltest_* functions of the runtime library, with Python types."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        lib = self.lib
        lib.kvaltest_force.argtypes = [ctypes.c_char_p, ctypes.c_int]
        lib.kvaltest_force_text.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lib.kvaltest_force_annotations.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_char_p)]
        lib.kvaltest_unforce.argtypes = [ctypes.c_char_p]
        lib.kvaltest_calls.argtypes = [ctypes.c_char_p]
        lib.kvaltest_argc.argtypes = [ctypes.c_char_p]
        lib.kvaltest_arg.argtypes = [ctypes.c_char_p, ctypes.c_int]
        lib.kvaltest_arg.restype = ctypes.c_char_p

    def force(self, function, result):
        assert self.lib.kvaltest_force(function.encode(), result) == 0, function

    def force_text(self, function, text):
        value = None if text is None else text.encode()
        assert self.lib.kvaltest_force_text(function.encode(), value) == 0, function

    def force_annotations(self, texts):
        array = (ctypes.c_char_p * max(len(texts), 1))(*[t if isinstance(t, bytes) else t.encode() for t in texts])
        assert self.lib.kvaltest_force_annotations(len(texts), array) == 0

    def force_annotation_count(self, count):
        assert self.lib.kvaltest_force_annotations(count, None) == 0

    def unforce(self, function):
        assert self.lib.kvaltest_unforce(function.encode()) == 0, function

    def reset(self):
        self.lib.kvaltest_reset()

    def calls(self, function):
        return self.lib.kvaltest_calls(function.encode())

    def args(self, function):
        """Arguments of the last call, as texts (None for null)."""
        count = self.lib.kvaltest_argc(function.encode())
        assert count >= 0, f"{function} was not called"
        return [None if a is None else a.decode() for a in
                (self.lib.kvaltest_arg(function.encode(), i) for i in range(count))]


@pytest.fixture(scope="session")
def _control():
    return TestControl(os.path.join(vp.library_path, "libkval_rt.so"))


@pytest.fixture
def kvaltest(_control):
    _control.reset()
    yield _control
    _control.reset()


@pytest.fixture
def compile_source(tmp_path):
    """compile_source(text, name="model") -> path of the compiled BIM file."""

    def compile_(text, name="model", **options):
        source = tmp_path / f"{name}.vd"
        source.write_text(textwrap.dedent(text))
        target = tmp_path / f"{name}.bim"
        vp.compile_model(source, target, **options)
        return target

    return compile_


@pytest.fixture
def load_source(compile_source):
    """load_source(text) -> a loaded Model, released after the test."""
    loaded = []

    def load(text, **options):
        model = vp.load_model(compile_source(text, name=f"model{len(loaded)}", **options))
        loaded.append(model)
        return model

    yield load
    run_ending.release_models(loaded)


@pytest.fixture
def run_in_thread():
    """run_in_thread(model, **run_arguments) -> (thread, result): the model's
    run in a thread of its own (result["output"] is its output once it has
    returned); a run still under way at the end of the test is ended then."""
    started = []

    def start(model, **run_arguments):
        result = {}

        def target():
            result["output"] = model.run(**run_arguments)

        thread = threading.Thread(target=target, daemon=True)
        thread.start()
        started.append((model, thread))
        return thread, result

    yield start
    run_ending.end_runs(started)


@pytest.fixture
def third_party_children(monkeypatch):
    """For tests whose child interpreters load large third-party stacks
    (pandas, a Jupyter kernel): under the sanitizers, leak checking is off in
    those children, since extension modules there (orjson, for one) keep
    their module state to the end of the process on purpose. The tests' own
    interpreter, and every child of the other tests, keeps it on."""
    options = os.environ.get("ASAN_OPTIONS")
    if options is not None:
        monkeypatch.setenv("ASAN_OPTIONS", options + ":detect_leaks=0")
