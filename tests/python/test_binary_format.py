"""to_binary / from_binary / write_binary / read_binary: the token stream
written for every value shape, the values read back, and every failure."""

import gc
import os
import pathlib
import re
import struct
import sys
import tracemalloc

import pytest

import _vordapy as vp


def entry(name, value_hex):
    """Bytes of one labelled entry whose value encodes as `value_hex`."""
    encoded = name.encode()
    return bytes([0xE1, 0xA0 | len(encoded)]) + encoded + bytes.fromhex(value_hex)


WORKED = bytes.fromhex("E1 A1 61 01 E1 A1 62 E2 E4 01 E5 82 3F F8 A1 78 E3")

# value written -> bytes after the label and name
WRITE_CASES = [
    (True, "C1"),
    (False, "C0"),
    (1, "01"),
    (-33, "48 21"),
    (2**31, "44 00 00 00 80 00"),
    (-(2**63), "4F 00 00 00 00 00 00 00 80"),
    (1.0, "82 3F F0"),
    (-0.0, "81 80"),
    ("", "A0"),
    ("a\0b", "A1 61"),
    ("é", "A2 C3 A9"),
    ({"p"}, "E2 A1 70 E3"),
    (frozenset(), "E2 E3"),
    (frozenset({"p"}), "E2 A1 70 E3"),
    ([], "E2 E3"),
    ({}, "E2 E3"),
    ((), "E2 E3"),
    ({1: "a", 2: "b", 5: "c"}, "E2 E4 01 E5 A1 61 A1 62 E4 05 E5 A1 63 E3"),
    ({(1, "x"): 1.0, (2, "y"): 2.0}, "E2 E4 01 A1 78 E5 82 3F F0 E4 02 A1 79 E5 81 40 E3"),
    ({1: "a", "x": "b", 2: "c"}, "E2 E4 01 E5 A1 61 E4 A1 78 E5 A1 62 E4 02 E5 A1 63 E3"),
    ({True: 1, 2: 2}, "E2 E4 C1 E5 01 02 E3"),
    # nothing follows the largest key: the next key needs its own index
    ({2**63 - 1: "a", -(2**63): "b"},
     "E2 E4 47 FF FF FF FF FF FF FF 7F E5 A1 61 E4 4F 00 00 00 00 00 00 00 80 E5 A1 62 E3"),
    ({1.0: 1}, "E2 E4 82 3F F0 E5 01 E3"),
    ({(1,): 5}, "E2 E4 01 E5 05 E3"),
    ({(): 5}, "E2 E4 E5 05 E3"),
    (b"ab", "E2 E4 01 E5 40 61 40 62 E3"),
    (range(3, 5), "E2 E4 01 E5 03 04 E3"),
    ((x for x in "ab"), "E2 E4 01 E5 A1 61 A1 62 E3"),
    ([True, 2.5], "E2 E4 01 E5 C1 82 40 04 E3"),
]


@pytest.mark.parametrize("value,expected", WRITE_CASES, ids=lambda v: repr(v)[:30])
def test_writer_bytes(value, expected):
    assert vp.to_binary({"x": value}) == entry("x", expected)


def test_worked_example_both_ways():
    assert vp.to_binary({"a": 1, "b": [1.5, "x"]}) == WORKED
    assert vp.from_binary(WORKED) == {"a": 1, "b": {1: 1.5, 2: "x"}}


def test_empty_both_ways():
    assert vp.to_binary({}) == b""
    assert vp.from_binary(b"") == {}


# bytes after the label and name -> value read
READ_CASES = [
    ("E2 E3", set()),
    ("E2 A1 70 A1 71 E3", {"p", "q"}),
    ("E2 01 01 02 E3", {1, 2}),
    ("E6", None),
    ("E2 E4 01 E5 0A E6 14 E3", {1: 10, 2: None, 3: 20}),
    ("E2 E4 01 E5 0A E0 14 E3", {1: 10, 3: 20}),
    ("E2 E4 01 E5 0A E2 14 E3", {1: 10, 3: 20}),
    ("E2 E4 A1 61 01 E5 0A 14 E3", {("a", 1): 10, ("a", 2): 20}),
    ("E2 E4 01 A1 61 E5 0A 14 E3", {(1, "a"): 20}),
    # controls other than NONE skip one step of a tuple key's last part each
    ("E2 E4 A1 61 01 E5 0A E0 E7 14 FF E2 1E E3", {("a", 1): 10, ("a", 4): 20, ("a", 7): 30}),
    ("E2 E4 01 02 E5 E0 E0 E0 0A E3", {(1, 5): 10}),
    ("E2 E4 A1 61 E5 0A 14 E3", {"a": 20}),
    ("E2 E4 82 3F F8 E5 0A 14 E3", {1.5: 20}),
    ("E2 E4 E5 0A 14 E3", {(): 20}),
    ("E2 E4 C1 E5 0A 14 E3", {True: 10, 2: 20}),
    ("E2 E4 01 E5 0A E4 01 E5 0B E3", {1: 11}),
    ("E2 E4 47 FF FF FF FF FF FF FF 7F E5 01 02 E3", {2**63 - 1: 1, 2**63: 2}),
    ("A3 61 00 62", "a"),
    ("4F 00 00 00 00 00 00 00 80", -(2**63)),
    ("C3", True),
    ("84 40 09 21 FB", struct.unpack(">d", bytes.fromhex("400921FB00000000"))[0]),
]


@pytest.mark.parametrize("value_hex,expected", READ_CASES)
def test_reader_values(value_hex, expected):
    result = vp.from_binary(entry("x", value_hex))
    assert result == {"x": expected}
    assert [type(k) for k in _keys(result["x"])] == [type(k) for k in _keys(expected)]


def _keys(value):
    return list(value) if isinstance(value, dict) else []


def test_repeated_label_keeps_last_value_and_first_position():
    data = entry("a", "01") + entry("b", "02") + entry("a", "03")
    assert list(vp.from_binary(data).items()) == [("a", 3), ("b", 2)]


GETSTRING = "Vorda native interface call bindrv_getstring failed (code {}). "
READ_ERRORS = [
    ("01", "Expected label"),
    ("E2", "Expected LABEL control"),
    ("E1 01", GETSTRING.format(64)),
    ("E1", GETSTRING.format(-1)),
    ("E1 A1 61", "Unexpected end of input"),
    ("E1 A1 61 60", "Unknown token type"),
    ("E1 A1 61 E3", "Expected OPENLST"),
    ("E1 A1 61 41 00", "Vorda native interface call bindrv_getlong failed (code -1). "),
    ("E1 A1 61 83 00", "Vorda native interface call bindrv_getreal failed (code -1). "),
    ("E1 A1 61 A3 61", GETSTRING.format(-1)),
    ("E1 A1 61 E2", "Unexpected end after OPENLST"),
    ("E1 A1 61 E2 E6", "Expected OPENNDX or CLOSELST after OPENLST"),
    ("E1 A1 61 E2 01", "Unexpected end in set"),
    ("E1 A1 61 E2 01 E6", "Unexpected control in set"),
    ("E1 A1 61 E2 01 60 E3", "Unknown token type"),
    ("E1 A1 61 E2 E4 01", "Unexpected end in index"),
    ("E1 A1 61 E2 E4 E6 E5 E3", "Unexpected control in index"),
    ("E1 A1 61 E2 E4 01 E5", "Unexpected end in array"),
    ("E1 A1 61 E2 E4 01 E5 60 E3", "Unknown token type"),
    # Indices without values make a set: a tuple and a one-part index (the
    # part itself) in one set is a set the writer refuses.
    ("E1 A1 61 E2 E4 A1 61 01 E5 E4 01 E5 E3", "A set mixes tuples and other values"),
    ("E1 A1 61 E2 E4 01 E5 E4 A1 61 01 E5 E3", "A set mixes tuples and other values"),
    ("E1 A1 61 BF 43 FF FF FF 7F 61", GETSTRING.format(-1)),
    ("E1 A1 61 BF 44 00 00 00 80 00", GETSTRING.format(-1)),
]


@pytest.mark.parametrize("data,message", READ_ERRORS)
def test_reader_errors(data, message):
    with pytest.raises(RuntimeError) as error:
        vp.from_binary(bytes.fromhex(data))
    assert str(error.value) == message


@pytest.mark.parametrize("data", ["E1 A2 C3 28 01", "E1 A1 61 A1 FF"])
def test_invalid_utf8_is_a_bad_cast(data):
    with pytest.raises(RuntimeError, match="^bad cast$"):
        vp.from_binary(bytes.fromhex(data))


# A label whose name (C3 28) is not UTF-8, then a damaged value: the name is
# decoded only after its value has been read, so the damage is reported.
@pytest.mark.parametrize("value,message", [
    ("", "Unexpected end of input"),
    ("41 00", "Vorda native interface call bindrv_getlong failed (code -1). "),
    ("A3 61", GETSTRING.format(-1)),
    ("60", "Unknown token type"),
    ("E2 01", "Unexpected end in set"),
])
def test_damage_after_an_undecodable_name_is_reported(value, message):
    with pytest.raises(RuntimeError) as error:
        vp.from_binary(bytes.fromhex("E1 A2 C3 28 " + value))
    assert str(error.value) == message


class Item:
    """A stand-in for a numpy scalar: ndim 0 and an item() method."""

    def __init__(self, value, ndim=0):
        self.value, self.ndim = value, ndim

    def item(self):
        return self.value


class SelfItem:
    ndim = 0

    def item(self):
        return self


class Explodes:
    def __iter__(self):
        raise KeyError("boom")


WRITE_ERRORS = [
    ({1: 1}, "Dict keys must be strings (labels)"),
    ({"a": None}, "Unsupported value type for binary format"),
    ({"a": object()}, "Unsupported value type for binary format"),
    ({"a": {None}}, "Unsupported scalar type in set"),
    ({"a": [None]}, "Unsupported value type in iterable"),
    ({"a": [[1]]}, "Unsupported value type in iterable"),
    ({"a": {None: 1}}, "Unsupported dict key type. Must be int, float, string, bool, or tuple of these."),
    ({"a": {(1, None): 1}}, "Unsupported dict key type. Must be int, float, string, bool, or tuple of these."),
    ({"a": {1: {}}}, "Unsupported value type in dict"),
    ({"a": [Item(1, ndim=1)]}, "Unsupported value type in iterable"),
    ({"a": [SelfItem()]}, "Unsupported value type in iterable"),
]


@pytest.mark.parametrize("data,message", WRITE_ERRORS, ids=lambda v: str(v)[:40])
def test_writer_errors(data, message):
    with pytest.raises(RuntimeError) as error:
        vp.to_binary(data)
    assert str(error.value) == message


@pytest.mark.parametrize(
    "data", [{"a": 2**63}, {"a": -(2**63) - 1}, {"a": [2**64]}, {"a": {2**63: 1}}, {"a": "\udc80"}, {"\udc80": 1},
             {"a": [Item(1, ndim="0")]}]
)
def test_writer_bad_casts(data):
    with pytest.raises(RuntimeError, match="^bad cast$") as error:
        vp.to_binary(data)
    # The failed cast replaces the interpreter's own error; it is not chained to it.
    assert error.value.__context__ is None and error.value.__cause__ is None


def test_item_scalars_are_written_as_their_item():
    assert vp.to_binary({"x": Item(True)}) == entry("x", "C1")
    assert vp.to_binary({"x": [Item(Item(2))]}) == entry("x", "E2 E4 01 E5 02 E3")


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class ListSub(list):
    pass


class SetSub(set):
    pass


class ItemDict(dict):
    """A dict that is also a scalar stand-in: the scalar rows come first."""

    ndim = 0

    def item(self):
        return 7


class ItemList(list):
    ndim = 0

    def item(self):
        return "a"


# Subclasses of the built-in types are written by the same table as the
# types themselves, scalars tested before any container shape.
@pytest.mark.parametrize("value,expected", [
    (IntSub(5), "05"),
    (FloatSub(1.0), "82 3F F0"),
    (StrSub("a"), "A1 61"),
    (ListSub([1]), "E2 E4 01 E5 01 E3"),
    (SetSub({1}), "E2 01 E3"),
    (ItemDict({1: 2}), "07"),
    (ItemList([1]), "A1 61"),
    ([IntSub(3), StrSub("b"), ItemList()], "E2 E4 01 E5 03 A1 62 A1 61 E3"),
    ({StrSub("k"): FloatSub(2.0)}, "E2 E4 A1 6B E5 81 40 E3"),
], ids=lambda v: repr(v)[:30])
def test_subclasses_follow_the_whole_table(value, expected):
    assert vp.to_binary({"x": value}) == entry("x", expected)


class FrozenSetSub(frozenset):
    pass


class DictSub(dict):
    pass


class TupleSub(tuple):
    pass


# Subclasses of the containers leave the writer's paths for the exact types
# and read back as their bases do: sets as sets, sequences keyed from 1,
# dictionaries as they were.
@pytest.mark.parametrize("value,expected", [
    (SetSub({1, 2.5}), {1, 2.5}),
    (FrozenSetSub({"p"}), {"p"}),
    (FrozenSetSub({3, 4, 5}), {3, 4, 5}),
    (FrozenSetSub(), set()),
    (DictSub({1: "a", 2: "b", "k": 1.5, (1, "x"): True}), {1: "a", 2: "b", "k": 1.5, (1, "x"): True}),
    (ListSub([4, "y", 0.5]), {1: 4, 2: "y", 3: 0.5}),
    (TupleSub((4, "y")), {1: 4, 2: "y"}),
    (TupleSub(), set()),
], ids=lambda v: f"{type(v).__name__}({len(v)})" if hasattr(v, "__len__") else None)
def test_container_subclasses_read_back_as_their_bases(value, expected):
    read = vp.from_binary(vp.to_binary({"x": value}))["x"]
    assert type(read) is type(expected) and read == expected


def test_python_errors_from_objects_propagate():
    with pytest.raises(KeyError, match="boom"):
        vp.to_binary({"a": Explodes()})


@pytest.mark.parametrize("value", [1, 1.5, "s", None, b"x", bytearray(b"x"), [1]])
def test_argument_types_are_checked(value):
    with pytest.raises(TypeError):
        vp.to_binary(value)
    if not isinstance(value, bytes):
        with pytest.raises(TypeError):
            vp.from_binary(value)


def test_dict_and_bytes_subclasses_are_accepted():
    class D(dict):
        pass

    class B(bytes):
        pass

    assert vp.from_binary(B(vp.to_binary(D(a=1)))) == {"a": 1}


# Every truncation and every single-byte change of a rich stream fails
# cleanly or reads; it never crashes.
RICH = {
    "i": -70000,
    "l": 2**40,
    "r": 0.1,
    "s": "x" * 40,
    "b": False,
    "set": {1, "a"},
    "list": [1, 2.5, "z"],
    "map": {(1, "a"): 1, ("b", 2): 0, 3: True},
}


RICH_READ_BACK = {**RICH, "list": {1: 1, 2: 2.5, 3: "z"}}  # the list comes back keyed from 1

# Every message the reader can fail with.
READER_MESSAGE = (
    r"^(Expected label|Expected LABEL control|Unexpected end of input|Unknown token type|Expected OPENLST"
    r"|Unexpected end after OPENLST|Expected OPENNDX or CLOSELST after OPENLST|Unexpected end in set"
    r"|Unexpected control in set|Unexpected end in index|Unexpected control in index|Unexpected end in array"
    r"|Vorda native interface call bindrv_get(long|real|bool|string|ctrl) failed \(code -?\d+\)\. |bad cast)$"
)


def test_every_truncation_fails_or_reads_the_complete_entries():
    data = vp.to_binary(RICH)
    entry_ends = {len(vp.to_binary(dict(list(RICH.items())[:count]))): count for count in range(len(RICH) + 1)}
    assert vp.from_binary(data) == RICH_READ_BACK
    for end in range(len(data)):
        if end in entry_ends:
            assert vp.from_binary(data[:end]) == dict(list(RICH_READ_BACK.items())[:entry_ends[end]]), end
        else:
            with pytest.raises(RuntimeError, match=READER_MESSAGE):
                vp.from_binary(data[:end])


def test_every_single_byte_fails_where_an_entry_should_start():
    for byte in range(256):
        with pytest.raises(RuntimeError) as error:
            vp.from_binary(bytes([byte]))
        if byte == 0xE1:  # LABEL, then no name
            expected = GETSTRING.format(-1)
        elif byte >= 0xE0:
            expected = "Expected LABEL control"
        else:
            expected = "Expected label"
        assert str(error.value) == expected, hex(byte)


def test_every_flipped_byte_fails_cleanly_or_reads_labelled_entries():
    data = vp.to_binary(RICH)
    outcomes = set()
    for position in range(len(data)):
        for flip in (0x01, 0x20, 0x80, 0xFF):
            damaged = bytearray(data)
            damaged[position] ^= flip
            try:
                result = vp.from_binary(bytes(damaged))
            except RuntimeError as error:
                assert re.match(READER_MESSAGE, str(error)), (position, flip, str(error))
                outcomes.add("failed")
                continue
            assert type(result) is dict and all(type(name) is str for name in result), (position, flip)
            outcomes.add("read")
    assert outcomes == {"failed", "read"}  # both kinds of damage occur


def test_round_trip_of_every_shape():
    data = {
        "int": 7,
        "set": {1, 2, 3},
        "list": [1, "a", 2.5],
        "tuple": (True, False),
        "dict": {1: "a", 2: "b", 10: "c", "k": 1.5, (1, 2): 3},
        "empty": [],
    }
    assert vp.from_binary(vp.to_binary(data)) == {
        "int": 7,
        "set": {1, 2, 3},
        "list": {1: 1, 2: "a", 3: 2.5},
        "tuple": {1: True, 2: False},
        "dict": {1: "a", 2: "b", 10: "c", "k": 1.5, (1, 2): 3},
        "empty": set(),
    }


def test_reference_counts_and_memory_are_stable():
    value = [1.5, "abc", 3]
    data = {"a": value, "b": {("k", 1): value[1]}}
    blob = vp.to_binary(data)
    before = (sys.getrefcount(value), sys.getrefcount(data), sys.getrefcount(blob))
    for _ in range(200):
        vp.to_binary(data)
        vp.from_binary(blob)
        with pytest.raises(RuntimeError):
            vp.to_binary({"a": [1, None]})
        with pytest.raises(RuntimeError):
            vp.from_binary(blob[:-1])
    assert (sys.getrefcount(value), sys.getrefcount(data), sys.getrefcount(blob)) == before

    gc.collect()
    tracemalloc.start()
    for _ in range(1000):
        vp.from_binary(blob)
        vp.to_binary(data)
    first = tracemalloc.get_traced_memory()[0]
    for _ in range(5000):
        vp.from_binary(blob)
        vp.to_binary(data)
    grown = tracemalloc.get_traced_memory()[0] - first
    tracemalloc.stop()
    assert grown < 64 * 1024


# ---- files -----------------------------------------------------------------


def test_files_round_trip_with_str_and_path(tmp_path):
    for path in (str(tmp_path / "a.bin"), tmp_path / "b.bin"):
        vp.write_binary(path, {"a": 1, "b": [1.5, "x"]})
        assert pathlib.Path(path).read_bytes() == WORKED
        assert vp.read_binary(path) == {"a": 1, "b": {1: 1.5, 2: "x"}}


def test_file_overwritten_not_appended(tmp_path):
    path = tmp_path / "a.bin"
    vp.write_binary(path, {"a": [1, 2, 3]})
    vp.write_binary(path, {"a": 1})
    assert path.read_bytes() == entry("a", "01")


def test_failed_write_leaves_what_was_written(tmp_path):
    path = tmp_path / "partial.bin"
    with pytest.raises(RuntimeError, match="^Unsupported value type for binary format$"):
        vp.write_binary(path, {"a": 1, "b": None})
    assert path.read_bytes() == bytes.fromhex("E1 A1 61 01 E1 A1 62")


def test_empty_file_reads_as_empty_dict(tmp_path):
    path = tmp_path / "empty.bin"
    path.write_bytes(b"")
    assert vp.read_binary(path) == {}


def test_truncated_file_fails(tmp_path):
    path = tmp_path / "t.bin"
    path.write_bytes(WORKED[:-1])
    with pytest.raises(RuntimeError, match="^Unexpected end in array$"):
        vp.read_binary(path)


def test_none_paths_are_refused(tmp_path):
    with pytest.raises(RuntimeError) as error:
        vp.write_binary(None, {})
    assert str(error.value) == "write_binary: path must not be None"
    with pytest.raises(RuntimeError) as error:
        vp.read_binary(None)
    assert str(error.value) == "read_binary: path must not be None"


def test_open_failures_name_the_path(tmp_path):
    missing = tmp_path / "no" / "such.bin"
    with pytest.raises(RuntimeError) as error:
        vp.write_binary(missing, {"a": 1})
    assert str(error.value) == f"Failed to open file for writing: {missing} (No such file or directory)"
    assert not missing.parent.exists()
    with pytest.raises(RuntimeError) as error:
        vp.read_binary(missing)
    assert str(error.value) == f"Failed to open file for reading: {missing} (No such file or directory)"


def test_path_conversion_errors(tmp_path):
    with pytest.raises(TypeError):
        vp.read_binary(12)
    with pytest.raises(ValueError, match=r"^py_str\(\) requires a string, path-like, or None$"):
        vp.read_binary(os.fsencode(tmp_path / "x"))
    with pytest.raises(ValueError, match=r"^py_str\(\) requires a string, path-like, or None$"):
        vp.write_binary(BytesPath(), {})


class BytesPath:
    def __fspath__(self):
        return b"/tmp/x"


def test_to_binary_and_write_binary_agree(tmp_path):
    data = {"x": {(1, "a"): 2.5, (2, "a"): -1}, "y": {"s"}}
    path = tmp_path / "same.bin"
    vp.write_binary(path, data)
    assert path.read_bytes() == vp.to_binary(data)


def test_docstrings():
    assert vp.to_binary.__doc__.strip().endswith("Convert a Python dictionary to Vorda binary format bytes.")
    assert vp.from_binary.__doc__.strip().endswith("Parse Vorda binary format bytes to a Python dictionary.")
    assert vp.write_binary.__doc__.strip().endswith("Write a Python dictionary to a file in Vorda binary format.")
    assert vp.read_binary.__doc__.strip().endswith("Read a file in Vorda binary format to a Python dictionary.")
