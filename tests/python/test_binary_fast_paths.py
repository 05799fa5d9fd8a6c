"""The fast paths of the binary format give exactly what the general ones
give: the bytes of a mixed corpus are those recorded from a build before the
fast paths (binary_corpus.bin beside this file), subclasses take the general
path with the same bytes, boundary values keep their tokens, reading a
buffer in place reads like reading a file, and references are neither
leaked nor lost."""

import pathlib
import struct
import random
import sys
import tracemalloc

import numpy as np
import pandas as pd
import pytest

import _vordapy as vp

FIXTURE = pathlib.Path(__file__).with_name("binary_corpus.bin")


class Float(float):
    pass


class Int(int):
    pass


class Str(str):
    pass


class Dict(dict):
    pass


class List(list):
    pass


def corpus():
    """Every value shape and boundary the writer has a path for, subclasses
    and numpy and pandas objects among them. Deterministic."""
    rng = random.Random(20)
    words = [f"w{i}" for i in range(40)] + ["", "é", "a" * 31, "b" * 300, "z\0y"]
    scalars = [0, 31, 32, -32, -33, 2**31 - 1, 2**31, -(2**31), -(2**31) - 1, 2**63 - 1, -(2**63),
               True, False, 0.0, -0.0, 1.5, 0.1, float("inf"), float("-inf"), 1e-310]
    entries = {f"s{i}": v for i, v in enumerate(scalars)}
    entries.update({
        "floats": [rng.random() * 10**rng.randint(-5, 5) for _ in range(200)],
        "ints": [rng.randint(-(2**63), 2**63 - 1) >> rng.randint(0, 63) for _ in range(200)],
        "mixed": [1, 2.5, "x", True, Int(7), Float(2.5), Str("s"), np.float64(3.0), np.int32(-4)],
        "tuple": tuple(words),
        # sets of several strings iterate in an order that changes with the
        # hash seed of the process: one string, and integers, instead
        "set": {"only"},
        "int set": set(range(-40, 40, 3)),
        "frozen": frozenset(range(50)),
        "runs": {1: "a", 2: "b", 5: "c", 6: "d", "x": 1.0, 7: 2, True: 3, 2**63 - 1: 4, -(2**63): 5},
        "keys": {(rng.choice(words), i, rng.random()): i for i in range(100)},
        "tuple keys": {(w, i): float(i) for i, w in enumerate(words)},
        "subclass dict": Dict({1: 1.0, 3: 3.0, "k": Float(0.5)}),
        "subclass list": List([Int(1), Str("two"), Float(3.0)]),
        "subclass keys": {Int(4): 1, Str("a"): 2, Float(1.5): 3, (Str("b"), Int(2)): 4},
        "range": range(-3, 40, 3),
        "bytes": b"\x00\x7f\xff",
        "generator": (i * i for i in range(10)),
        "array": np.linspace(-1, 1, 33),
        "int array": np.arange(-40, 40, 7, dtype=np.int64),
        "bool array": np.array([True, False, True]),
        "matrix": np.arange(12, dtype=np.float32).reshape(3, 4),
        "object array": np.array([1, "a", 2.5], dtype=object),
        "series": pd.Series([1.5, 2.5, np.nan], index=pd.RangeIndex(5, 8)),
        "stepped series": pd.Series([1, 2], index=pd.RangeIndex(0, 4, 2)),
        "labelled series": pd.Series([1, 2, 3], index=["a", "b", "c"]),
        "frame": pd.DataFrame({"c1": [1.0, 2.0], "c2": [3, 4]}, index=["r1", "r2"]),
        "small dicts": {i: float(i) for i in range(3)},
    })
    entries[Str("subclass label")] = Float(-0.0)
    for i in range(50):
        entries[f"d{i}"] = {"lo": i * 0.5, "hi": i * 0.5 + 1}
    return entries


def test_corpus_bytes_are_unchanged():
    assert vp.to_binary(corpus()) == FIXTURE.read_bytes()


def test_corpus_reads_back_as_from_a_file(tmp_path):
    path = tmp_path / "corpus.bin"
    path.write_bytes(FIXTURE.read_bytes())
    # repr, since NaN is not equal to itself
    assert repr(vp.from_binary(FIXTURE.read_bytes())) == repr(vp.read_binary(path))


@pytest.mark.parametrize("plain,subclass", [
    (1.5, Float(1.5)), (-0.0, Float(-0.0)), (2**31, Int(2**31)), (2**63 - 1, Int(2**63 - 1)),
    ("abc", Str("abc")), ({1: 2.0, "a": 3}, Dict({1: 2.0, "a": 3})), ([1, "a"], List([1, "a"])),
    ({1: "x"}, {Int(1): Str("x")}),
], ids=repr)
def test_subclasses_write_the_bytes_of_their_base(plain, subclass):
    assert vp.to_binary({"x": subclass}) == vp.to_binary({"x": plain})


@pytest.mark.parametrize("value,expected", [
    (2**31 - 1, "43 FF FF FF 7F"), (2**31, "44 00 00 00 80 00"), (-(2**31), "4B 00 00 00 80"),
    (-(2**31) - 1, "4C 01 00 00 80 00"), (2**63 - 1, "47 FF FF FF FF FF FF FF 7F"),
    (-(2**63), "4F 00 00 00 00 00 00 00 80"), (True, "C1"), (False, "C0"), (1, "01"), (0, "00"),
])
def test_integer_boundaries_and_booleans(value, expected):
    assert vp.to_binary({"x": value})[3:] == bytes.fromhex(expected)
    read = vp.from_binary(vp.to_binary({"x": value}))["x"]
    assert type(read) is type(value) and read == value


PADDING = {"pad": "p" * 40}  # an entry long enough to put any token's payload in the middle of the input


@pytest.mark.parametrize("value", [
    0, 31, -32, 32, -33, 255, 256, -257, 2**24, 2**31 - 1, -(2**31), 2**32, 2**40 + 7, -(2**56) - 3, 2**63 - 1,
    -(2**63), 0.0, -0.0, 0.5, 1e300, -2.5e-300, float("inf"),
])
def test_numbers_read_alike_at_the_end_and_in_the_middle_of_the_input(value):
    # Payloads in the middle of the input are read with whole-word loads,
    # those at its end byte by byte: both give the same value, as a value
    # and as an index part.
    for data in ({"x": value, "k": {(value, "s"): 1}}, {"k": {("s", value): 1}}):
        at_end = vp.from_binary(vp.to_binary(data))
        in_middle = vp.from_binary(vp.to_binary({**data, **PADDING}))
        assert repr(at_end) == repr(data)
        assert repr(in_middle) == repr({**data, **PADDING})


@pytest.mark.parametrize("value", [2**63, -(2**63) - 1, Int(2**63)])
def test_integers_beyond_64_bits_are_refused(value):
    with pytest.raises(RuntimeError):
        vp.to_binary({"x": value})


def streams():
    """Valid streams and every prefix of them (truncations end anywhere in a
    token), plus random bytes."""
    rng = random.Random(7)
    whole = [vp.to_binary({"a": [1.5, "x" * 40, 2**40, -5, True], "b": {("p", 1): 2.0},
                           "c": {"q", "r"}, "d": {(): 1, 3: 2}}),
             bytes.fromhex("E1 A1 61 E2 E4 01 E5 0A E6 14 E0 1E E3"),
             bytes.fromhex("E1 A1 61 E2 E4 C1 E5 0A 14 E3"),
             bytes.fromhex("E1 A2 61 00 BF 05 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 "
                           "78 79 7A 7B 7C 7D 7E 7F 80 81 82 83 84 85")]
    for stream in whole:
        for end in range(len(stream) + 1):
            yield stream[:end]
    for _ in range(300):
        yield bytes(rng.randrange(256) for _ in range(rng.randrange(1, 24)))
    for _ in range(300):
        yield bytes([0xE1, 0xA1, 0x61]) + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 16)))


def outcome(read, data):
    try:
        return "ok", repr(read(data))
    except Exception as error:  # noqa: BLE001 - the outcome is compared, whatever it is
        return type(error).__name__, str(error)


def test_reading_in_place_fails_and_succeeds_like_reading_a_file(tmp_path):
    path = tmp_path / "stream.bin"

    def from_file(data):
        path.write_bytes(data)
        return vp.read_binary(path)

    for data in streams():
        assert outcome(vp.from_binary, data) == outcome(from_file, data), data.hex(" ")


def test_repeated_index_strings_are_one_object_per_call():
    # 3000 names, each seen again only after all the others (a table read
    # column by column), more than the old reader's 1024 recent strings
    names = [f"name{i}" for i in range(3000)]
    data = vp.to_binary({"x": {(names[i % 3000], i): 1 for i in range(12000)}, "y": {(n, 0): 1 for n in names}})
    read = vp.from_binary(data)
    firsts = {}
    for (name, _), _value in read["x"].items():
        assert firsts.setdefault(name, name) is name
    assert all(firsts[name] is name for (name, _) in read["y"])
    again = vp.from_binary(data)
    assert next(iter(again["x"]))[0] == next(iter(read["x"]))[0]


def test_strings_past_the_shared_ones_read_back_equal():
    # 20,000 distinct index strings fill the call's table and stop it from
    # growing; strings after them, new ones, repeats of early ones and of
    # late ones, still read back as written, in order.
    distinct = [f"d{i}" for i in range(20000)]
    tail = [distinct[i % 7] for i in range(500)] + [f"late{i % 30}" for i in range(900)] + distinct[-300:]
    data = {"x": {(name, i): i for i, name in enumerate(distinct + tail)}}
    read = vp.from_binary(vp.to_binary(data))["x"]
    assert list(read.items()) == list(data["x"].items())


def test_reused_objects_keep_their_references():
    label, text, real, key = "shared label", "shared text " * 4, 12345.678, ("k", 10**12)
    data = {label: text, "list": [text, real, text], "dict": {key: real, "t": text}, "set": {text}}
    before = [sys.getrefcount(o) for o in (label, text, real, key, data["list"], data["dict"])]
    for _ in range(3):
        blob = vp.to_binary(data)
    read = [vp.from_binary(blob) for _ in range(3)]
    del read
    after = [sys.getrefcount(o) for o in (label, text, real, key, data["list"], data["dict"])]
    assert after == before


def test_read_strings_own_their_references():
    blob = vp.to_binary({"x": {("p" * 40, 1): "v" * 50, ("q", 2): "w"}})
    read = vp.from_binary(blob)["x"]
    key = next(iter(read))
    # Held by the tuple alone (and the argument of getrefcount): the table
    # of the call holds none.
    assert sys.getrefcount(key[0]) == 2
    assert sys.getrefcount(read[key]) == 2


def test_nan_and_negative_zero_read_back_bit_for_bit():
    read = vp.from_binary(vp.to_binary({"x": [float("nan"), -0.0, 5e-324]}))["x"]
    assert read[1] != read[1]
    assert str(read[2]) == "-0.0" and read[3] == 5e-324


def string_token(raw):
    """A STRING token of the bytes `raw` (short or long form)."""
    if len(raw) < 31:
        return bytes([0xA0 | len(raw)]) + raw
    extension = len(raw) - 31
    assert extension < 32
    return bytes([0xBF, extension]) + raw


def raw_strings():
    """Bytes around the word and inline-scan boundaries: ASCII, a non-ASCII
    character in the first word, the last full word and the tail, NULs at
    every position, and invalid UTF-8."""
    for length in (0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 40):
        ascii_text = bytes(0x61 + i % 26 for i in range(length))
        yield ascii_text
        for at in {0, length // 2, length - 2} if length >= 2 else ():
            yield ascii_text[:at] + "é".encode() + ascii_text[at + 2:]
            yield ascii_text[:at] + b"\xff" + ascii_text[at + 1:]
        for at in range(length):
            yield ascii_text[:at] + b"\0" + ascii_text[at + 1:]
    yield b"\xc3"


@pytest.fixture
def from_file(tmp_path):
    path = tmp_path / "stream.bin"

    def read(data):
        path.write_bytes(data)
        return vp.read_binary(path)
    return read


@pytest.mark.parametrize("raw", list(raw_strings()), ids=lambda raw: raw.hex() or "empty")
def test_strings_read_as_the_decoder_makes_them(raw, from_file):
    # As a value, as an index string (shared through the table) and as a
    # label; the stream ends with the entry, so every case is complete.
    value = bytes([0xE1, 0xA1, 0x76]) + string_token(raw)
    keyed = bytes([0xE1, 0xA1, 0x6B, 0xE2, 0xE4]) + string_token(raw) + bytes([0xE5, 0x01, 0xE3])
    label = bytes([0xE1]) + string_token(raw) + bytes([0x02])
    text = raw.split(b"\0")[0]
    # Followed by another entry, the payload is read with whole-word loads
    # rather than byte by byte at the end of the input.
    padding = bytes([0xE1, 0xA3]) + b"pad" + bytes([0xBF, 9]) + b"p" * 40
    for data in (value, keyed, label):
        assert outcome(vp.from_binary, data) == outcome(from_file, data)
        assert outcome(vp.from_binary, data + padding) == outcome(from_file, data + padding)
    try:
        expected = text.decode()
    except UnicodeDecodeError:
        for data in (value, keyed, label):
            with pytest.raises(RuntimeError, match="^bad cast$"):
                vp.from_binary(data)
        return
    for tail, extra in ((b"", {}), (padding, {"pad": "p" * 40})):
        assert vp.from_binary(value + tail) == {"v": expected, **extra}
        assert vp.from_binary(keyed + tail) == {"k": {expected: 1}, **extra}
        assert vp.from_binary(label + tail) == {expected: 2, **extra}
    read = vp.from_binary(value)["v"]
    assert type(read) is str
    if len(expected) <= 1:  # the interpreter's shared empty string and single characters
        assert read is text.decode()


def test_index_strings_that_differ_in_one_byte_stay_apart():
    # Equal lengths, so only the bytes tell them apart, at every position of
    # a word, of the tail and beyond the inline comparison.
    names = []
    for length in (1, 7, 8, 9, 16, 17, 33):
        base = "m" * length
        names += [base] + [base[:at] + "n" + base[at + 1:] for at in range(length)]
        names += [base[:-1] + "é"]
    data = {"x": {(name, i): i for i, name in enumerate(names * 3)}}
    read = vp.from_binary(vp.to_binary(data))["x"]
    assert read == data["x"]
    assert [name for name, _ in read] == names * 3


def test_index_strings_that_differ_only_past_a_nul_read_as_one_string():
    # Payloads "ab", "ab\0x", "ab\0y" and a long one cut at the same place
    # all read as "ab"; each index of the array keeps its own integer part.
    tokens = [b"ab", b"ab\0x", b"ab\0y", b"ab\0" + b"z" * 20, b"ab\0x"]
    body = b"".join(bytes([0xE4]) + string_token(raw) + bytes([i, 0xE5, 0x01]) for i, raw in enumerate(tokens))
    data = bytes([0xE1, 0xA1, 0x6B, 0xE2]) + body + bytes([0xE3]) + bytes([0xE1, 0xA3]) + b"pad" + bytes([0xBF, 9]) + b"p" * 40
    keys = list(vp.from_binary(data)["k"])
    assert keys == [("ab", i) for i in range(len(tokens))]
    assert keys[4][0] is keys[1][0]  # a payload seen before gives the str it gave then


def real_with_payload(length):
    """A double whose big-endian pattern has exactly `length` leading bytes
    that are not all trailing zeros."""
    pattern = bytes([0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18])[:length].ljust(8, b"\0")
    return struct.unpack(">d", pattern)[0]


@pytest.mark.parametrize("length", range(9))
def test_reals_of_every_payload_length(length, from_file):
    value = real_with_payload(length)
    blob = vp.to_binary({"x": [value, -value], "y": {("p", 1): value}})
    assert blob == to_binary_through_file(blob, from_file)
    read = vp.from_binary(blob)
    assert struct.pack(">d", read["x"][1]) == struct.pack(">d", value)
    assert struct.pack(">d", read["x"][2]) == struct.pack(">d", -value)
    assert repr(read) == repr(from_file(blob))


def to_binary_through_file(blob, from_file):
    return vp.to_binary(from_file(blob))


def test_long_indices_follow_each_other_without_leftover_parts():
    # Indices of more parts than are kept inline, then shorter ones, each
    # read after the other in one call; then failures in the middle of a
    # long index, which must release the parts read so far.
    keys = [tuple(range(n)) for n in (9, 12, 2, 10, 0)] + [tuple(f"s{i}" for i in range(11)), ("t", 1)]
    data = {"x": {key: i for i, key in enumerate(keys)}}
    blob = vp.to_binary(data)
    assert vp.from_binary(blob) == data
    cut = blob[:blob.index(bytes([0xA2, 0x73, 0x38]))]  # after eight strings of an eleven-part index
    for _ in range(50):
        with pytest.raises(RuntimeError, match="Unexpected end in index"):
            vp.from_binary(cut)
    tracemalloc.start()
    try:
        for _ in range(500):
            with pytest.raises(RuntimeError):
                vp.from_binary(cut)
        leaked, _peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert leaked < 20_000  # a leaked part per failure would be over 250 KB
    assert vp.from_binary(blob) == data


@pytest.mark.parametrize("index_hex,message", [
    ("E4 A1 61 E1", "Unexpected control in index"),        # one part, then the wrong control
    ("E4 A1 61 05 E3", "Unexpected control in index"),     # two parts, then the wrong control
    ("E4 E3", "Unexpected control in index"),              # no part
    ("E4 A1 61", "Unexpected end in index"),
    ("E4 A1 61 05", "Unexpected end in index"),
    ("E4 A1 61 E5 05 E4 E6", "Unexpected control in index"),
])
def test_index_failures_after_any_number_of_parts(index_hex, message, from_file):
    data = bytes.fromhex("E1 A1 78 E2 " + index_hex)
    assert outcome(vp.from_binary, data) == ("RuntimeError", message)
    assert outcome(vp.from_binary, data) == outcome(from_file, data)
