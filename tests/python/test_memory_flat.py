"""Memory stays flat over many calls: the native memory of the process and
the Python memory that tracemalloc traces are the same after 10,000 calls as
after a warm-up, within a margin that a leak of 100 bytes a call (1 MB in
all) would exceed."""

import contextlib
import copy
import ctypes
import gc
import os
import tracemalloc
from types import SimpleNamespace

import numpy as np
import pytest

import _vordapy as vp

SOURCE = """
    model Flat;
    param N = 2;
    public total: integer;
    public names: set of string;
    public w: array(1..3) of real;
    init from "vordapy:" names end
    total := N * size(names);
    w[2] := total / 4;
    init to "vordapy:" total, names, w end
    """
INPUT = {"names": ["a", "b"]}
PARAMS = {"N": 3}
OUTPUT = {"total": 6, "names": {"a", "b"}, "w": {1: 0.0, 2: 1.5, 3: 0.0}}
BINARY_DATA = {"i": 7, "r": 2.5, "s": "text", "set": {"x", "y"}, "seq": [1.5, "z"],
               "table": {("a", 1): 0.5}, "array": np.arange(4.0)}

WARM_UP = 500
ITERATIONS = 10_000
# 10,000 calls leaking 100 bytes each grow either figure by 1 MB.
MARGIN = 256 * 1024
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def sanitizer_allocated_bytes():
    """The bytes AddressSanitizer's allocator has handed out and not got
    back, when its runtime is in the process (the sanitized test run). There
    the resident size tells nothing: freed memory stays resident in its
    quarantine for a while."""
    try:
        allocated = ctypes.CDLL(None).__sanitizer_get_current_allocated_bytes
    except AttributeError:
        return None
    allocated.restype = ctypes.c_size_t
    return allocated


native_bytes = sanitizer_allocated_bytes() or resident_bytes


def memory():
    gc.collect()
    return native_bytes(), tracemalloc.get_traced_memory()[0]


def raises(error, call, *args):
    try:
        call(*args)
    except error:
        return
    raise AssertionError(f"{call.__name__} did not raise {error.__name__}")


def load_run_release(f):
    with vp.load_model(f.bim) as model:
        assert model.run(INPUT, PARAMS) == OUTPUT


def clone_and_drop(f):
    # The clone is released when it goes away, without a with block.
    assert copy.copy(f.model).is_loaded


def compile_model(f):
    vp.compile_model(f.source, f.scratch_bim)


def execute_model(f):
    model, output = vp.execute_model(f.source, None, PARAMS, INPUT)
    assert output == OUTPUT
    model.__exit__(None, None, None)


def binary_round_trip(f):
    assert vp.from_binary(vp.to_binary(BINARY_DATA))["i"] == 7


def find_identifier(f):
    assert f.model.find_identifier("w") == OUTPUT["w"]
    assert f.model.find_identifier("names") == OUTPUT["names"]


def bad_argument(f):
    raises(ValueError, f.model.run, ["not", "a", "dict"])


def failing_compile(f):
    raises(RuntimeError, vp.compile_model, f.bad_source, f.scratch_bim)


def failing_load(f):
    raises(RuntimeError, vp.load_model, f.not_a_model)


@pytest.fixture
def files(compile_source, tmp_path):
    bim = compile_source(SOURCE, name="flat")
    bad_source = tmp_path / "bad.vd"
    bad_source.write_text("public x: integer;\nx := ;\n")
    not_a_model = tmp_path / "notes.bim"
    not_a_model.write_text("plain text, long enough for a BIM file header\n")
    model = vp.load_model(bim)
    model.run(INPUT, PARAMS)
    yield SimpleNamespace(bim=bim, source=bim.with_suffix(".vd"), scratch_bim=tmp_path / "scratch.bim",
                          bad_source=bad_source, not_a_model=not_a_model, model=model)
    model.__exit__(None, None, None)


@pytest.mark.parametrize("call", [
    load_run_release, clone_and_drop, compile_model, execute_model, binary_round_trip,
    find_identifier, bad_argument, failing_compile, failing_load,
], ids=lambda call: call.__name__)
def test_memory_stays_flat(files, call):
    # The compiler and the loader report failures on sys.stderr; into a file
    # that nobody reads, so that no captured text grows with the loop.
    with open(os.devnull, "w") as sink, contextlib.redirect_stderr(sink):
        tracemalloc.start()
        try:
            for _ in range(WARM_UP):
                call(files)
            native_before, traced_before = memory()
            for _ in range(ITERATIONS):
                call(files)
            native_after, traced_after = memory()
        finally:
            tracemalloc.stop()
    assert native_after - native_before < MARGIN
    assert traced_after - traced_before < MARGIN
