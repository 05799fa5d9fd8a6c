# Runs one model with input data decoded from fuzzer bytes. Loaded by
# py_model_input_fuzz.cpp into the embedded interpreter; one_input(data) is
# called per input and raises AssertionError when a run breaks a rule that
# holds for every input.
import io
import math
import os
import shutil
import sys
import tempfile
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd

import _vordapy as vp

warnings.simplefilter("ignore")

# Every kind of entity the input block can fill: scalars of each base type,
# text, sets, a range, lists, dense and sparse arrays over sets of strings,
# integers, reals and booleans and over ranges, in 1 to 3 dimensions.
LABELS = [
    "i", "r", "s", "b", "t", "u",
    "names", "tens", "reals", "flags", "span", "ss", "si", "sr", "sb", "rg",
    "li", "lr", "ls", "lb", "lt", "ll",
    "a_s", "a_i", "a_r", "a_b", "a_p", "sp_s", "sp_i", "sp_r", "sp_b", "sp_t",
    "a2", "a2b", "sp2", "a3", "sp3",
]

SOURCE = """
uses vdsystem;
public i: integer; public r: real; public s: string; public b: boolean;
public t: text; public u: union(integer, string);
public names: set of string = {"a", "b", "c"};
public tens: set of integer = {1, 2, 10};
public reals: set of real = {0.5, 2.0, 2.5};
public flags: set of boolean = {true, false};
public span: range = 1..3;
public ss: set of string;
public si: set of integer;
public sr: set of real;
public sb: set of boolean;
public rg: range;
public li: list of integer;
public lr: list of real;
public ls: list of string;
public lb: list of boolean;
public lt: list of text;
public ll: list of list of integer;
public a_s: array(names) of real;
public a_i: array(tens) of integer;
public a_r: array(reals) of string;
public a_b: array(flags) of boolean;
public a_p: array(span) of text;
public sp_s: sparse array(names) of integer;
public sp_i: sparse array(tens) of real;
public sp_r: sparse array(reals) of boolean;
public sp_b: sparse array(flags) of string;
public sp_t: sparse array(names) of text;
public a2: array(names, span) of real;
public a2b: array(flags, reals) of integer;
public sp2: sparse array(tens, names) of string;
public a3: array(names, span, flags) of integer;
public sp3: sparse array(reals, tens, names) of text;
init from "vordapy:" %(labels)s end
init to "vordapy:" %(labels)s end
""" % {"labels": ", ".join(LABELS)}


def _load():
    folder = tempfile.mkdtemp(prefix="vordapy-fuzz-")
    try:
        with open(os.path.join(folder, "m.vd"), "w") as source:
            source.write(SOURCE)
        vp.compile_model(os.path.join(folder, "m.vd"), os.path.join(folder, "m.bim"))
        return vp.load_model(os.path.join(folder, "m.bim"))
    finally:
        shutil.rmtree(folder)


MODEL = _load()

STRINGS = ["a", "b", "c", "d", "", "7", "-3", "2.5", "true", "a\0b", "\0", "é", "\ud800", "Oslo"]
SPECIAL_FLOATS = [math.nan, math.inf, -math.inf, -0.0, 0.5, 2.0, 2.5, 1.0000000000000004, 2.0**31, 1e300]
# Values of the index sets (and near misses), so that keys often name entries.
INDEX_VALUES = ["a", "b", "c", 1, 2, 3, 10, 0.5, 2.0, 2.5, True, False, np.int64(2), np.float64(2.5)]
DTYPES = [
    np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
    np.float16, np.float32, np.float64, np.longdouble, np.complex64, np.complex128,
    np.bool_, np.str_, np.bytes_, object,
]


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def done(self):
        return self.pos >= len(self.data)

    def byte(self):
        if self.pos >= len(self.data):
            return 0
        self.pos += 1
        return self.data[self.pos - 1]

    def signed(self):
        return self.byte() - 128

    def take(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk.ljust(n, b"\0")

    def count(self, most):
        return self.byte() % (most + 1)


def numpy_scalar(r):
    dtype = DTYPES[r.byte() % len(DTYPES)]
    small = r.signed()
    if dtype is np.str_:
        return np.str_(STRINGS[r.byte() % len(STRINGS)].replace("\ud800", "x"))
    if dtype is np.bytes_:
        return np.bytes_(bytes([r.byte()]))
    if dtype is np.bool_:
        return np.bool_(small & 1)
    if dtype is object:  # no scalar of its own: the time kinds stand for it
        return np.datetime64(small, "D") if small & 1 else np.timedelta64(small, "s")
    if np.issubdtype(dtype, np.unsignedinteger):
        small &= 0x7F
    value = dtype(small)
    return value / 4 if r.byte() & 1 and np.issubdtype(dtype, np.inexact) else value


def scalar(r):
    tag = r.byte() % 14
    if tag == 0:
        return r.signed()
    if tag == 1:
        return int.from_bytes(r.take(4), "little", signed=True)
    if tag == 2:
        return (-1 if r.byte() & 1 else 1) * (2 ** r.byte() + r.signed())
    if tag == 3:
        return float(np.frombuffer(r.take(8), dtype=np.float64)[0])
    if tag == 4:
        return r.signed() / 2
    if tag == 5:
        return SPECIAL_FLOATS[r.byte() % len(SPECIAL_FLOATS)]
    if tag == 6:
        return bool(r.byte() & 1)
    if tag == 7:
        return STRINGS[r.byte() % len(STRINGS)]
    if tag == 8:
        return "".join(chr(b if b < 0xF0 else 0xD800 + b) for b in r.take(r.count(6)))
    if tag == 9:
        return r.take(r.count(3))
    if tag == 10:
        return None
    if tag == 11:
        return numpy_scalar(r)
    if tag == 12:
        return Decimal(r.signed()) / 2 if r.byte() & 1 else Fraction(r.signed(), 2)
    return INDEX_VALUES[r.byte() % len(INDEX_VALUES)]


def key(r, depth):
    """A dict key: mostly index values, alone or as tuples of 2 or 3."""
    tag = r.byte() % 4
    if tag == 0:
        return value(r, depth + 1)
    if tag == 1:
        return INDEX_VALUES[r.byte() % len(INDEX_VALUES)]
    return tuple(INDEX_VALUES[r.byte() % len(INDEX_VALUES)] for _ in range(tag))


def hashable(value):
    try:
        hash(value)
        return True
    except TypeError:
        return False


def items(r, depth, most):
    return [value(r, depth + 1) for _ in range(r.count(most))]


def keys(r, depth, n):
    found = []
    for _ in range(n):
        label = key(r, depth)
        found.append(label if hashable(label) else None)
    return found


def container(r, depth, tag):
    if tag == 0:
        return tuple(items(r, depth, 3))
    if tag == 1:
        return items(r, depth, 5)
    if tag == 2:
        pairs = [(key(r, depth), value(r, depth + 1)) for _ in range(r.count(5))]
        return {k: v for k, v in pairs if hashable(k)}
    if tag == 3:
        return {v for v in items(r, depth, 4) if hashable(v)}
    if tag == 4:
        return range(r.signed() % 8, r.signed() % 8)
    if tag == 5:
        values = items(r, depth, 4)
        return pd.Series(values, index=keys(r, depth, len(values)), dtype=object if r.byte() & 1 else None)
    if tag == 6:
        rows, columns = r.count(3), r.count(3)
        values = [[value(r, depth + 1) for _ in range(columns)] for _ in range(rows)]
        return pd.DataFrame(values, index=keys(r, depth, rows), columns=keys(r, depth, columns))
    shape = tuple(r.count(3) for _ in range(1 + r.byte() % 3))
    flat = [value(r, depth + 1) for _ in range(math.prod(shape))]
    dtype = DTYPES[r.byte() % len(DTYPES)] if r.byte() & 1 else None
    return np.array(flat, dtype=dtype).reshape(shape)


def value(r, depth):
    tag = r.byte()
    if depth >= 3 or tag < 128:
        return scalar(r)
    try:
        return container(r, depth, tag % 8)
    except Exception:  # a form numpy or pandas refuse to build
        return None


def decode(data):
    r = Reader(data)
    inputs = {}
    while not r.done() and len(inputs) < 16:
        label = LABELS[r.byte() % len(LABELS)]
        inputs[label] = value(r, 0)
    return inputs


def strings_of(result):
    if isinstance(result, str):
        yield result
    elif isinstance(result, dict):
        for key, item in result.items():
            yield from strings_of(key)
            yield from strings_of(item)
    elif isinstance(result, (list, tuple, set, frozenset)):
        for item in result:
            yield from strings_of(item)


def is_floating(v):
    return isinstance(v, (float, np.floating, np.complexfloating, Decimal, Fraction))


def check_scalars(inputs, result, failed):
    """What every accepted scalar must have become."""
    for label, v in inputs.items():
        if label in failed or label not in ("i", "r", "s", "b"):
            continue
        got = result[label]
        if label == "i":
            assert not is_floating(v), f"{v!r} accepted as an integer"
            assert got == int(v), (v, got)
        elif label == "r":
            assert got == float(v) or (math.isnan(got) and math.isnan(float(v))), (v, got)
        elif label == "s":
            assert isinstance(v, str) and got == v, (v, got)
        else:
            assert v is True or v is False, f"{v!r} accepted as a boolean"
            assert got is v, (v, got)


def one_input(data):
    inputs = decode(data)
    saved, sink = sys.stderr, io.StringIO()
    sys.stderr = sink
    try:
        result = MODEL.run(inputs)
    finally:
        sys.stderr = saved
    messages = sink.getvalue()
    assert MODEL.exec_status == vp.ExecStatus.OK, (MODEL.exec_status, messages)
    assert set(result) == set(LABELS) - {"u"}, result  # unions are never written back
    assert not messages or messages.startswith("vordapy: "), messages
    failed = {label for label in LABELS if f"vordapy: failed to initialize '{label}': " in messages}
    assert not any("\0" in text for text in strings_of(result)), "a NUL reached the model"
    check_scalars(inputs, result, failed)
