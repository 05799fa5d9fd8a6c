"""The binary format with numpy arrays and scalars and pandas objects."""

import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import _vordapy as vp


def value_bytes(value):
    """Bytes of the value of entry 'x' (after LABEL, A1 78)."""
    data = vp.to_binary({"x": value})
    assert data[:3] == bytes.fromhex("E1 A1 78")
    return data[3:].hex(" ").upper()


def round_trip(value):
    return vp.from_binary(vp.to_binary({"x": value}))["x"]


@pytest.mark.parametrize(
    "value,expected",
    [
        (np.float64(1.5), "82 3F F8"),
        (np.float32(1.5), "82 3F F8"),
        (np.int64(-33), "48 21"),
        (np.uint8(200), "40 C8"),
        (np.bool_(True), "C1"),
        (np.array(7), "07"),
        (np.str_("ab"), "A2 61 62"),
    ],
)
def test_numpy_scalars_are_plain_values(value, expected):
    assert value_bytes(value) == expected


# array -> bytes after the label and name
ARRAYS_1D = [
    (np.array([1.5, 2.0, -0.0]), "E2 E4 01 E5 82 3F F8 81 40 81 80 E3"),
    (np.array([1, -2, 2**40], dtype=np.int64), "E2 E4 01 E5 01 21 45 00 00 00 00 00 01 E3"),
    (np.array([1, 2, 3], dtype=np.int8), "E2 E4 01 E5 01 02 03 E3"),
    (np.array([65535, 7], dtype=np.uint16), "E2 E4 01 E5 41 FF FF 07 E3"),
    (np.array([-5, -32768], dtype=np.int16), "E2 E4 01 E5 24 49 00 80 E3"),
    (np.array([2**32 - 1, 2**31], dtype=np.uint32), "E2 E4 01 E5 44 FF FF FF FF 00 44 00 00 00 80 00 E3"),
    (np.array([-(2**31), 2**31 - 1], dtype=np.int32), "E2 E4 01 E5 4B 00 00 00 80 43 FF FF FF 7F E3"),
    (np.array([255, 128], dtype=np.uint8), "E2 E4 01 E5 40 FF 40 80 E3"),
    (np.array([2**63 - 1], dtype=np.uint64), "E2 E4 01 E5 47 FF FF FF FF FF FF FF 7F E3"),
    (np.array([True, False]), "E2 E4 01 E5 C1 C0 E3"),
    (np.array([0.1, 3.25], dtype=np.float32), "E2 E4 01 E5 85 3F B9 99 99 A0 82 40 0A E3"),  # 0.1 as float32
    (np.array([1.0, 2.0, 3.0, 4.0])[::2], "E2 E4 01 E5 82 3F F0 82 40 08 E3"),  # strided view
    (np.array([1.0, 2.0, 3.0]).astype(">f8"), "E2 E4 01 E5 82 3F F0 81 40 82 40 08 E3"),  # byte-swapped
    (np.array(["a", "bc"]), "E2 E4 01 E5 A1 61 A2 62 63 E3"),
    (np.array([1, "a", 2.5], dtype=object), "E2 E4 01 E5 01 A1 61 82 40 04 E3"),
    (np.array([1.5, 2.5], dtype=np.float16), "E2 E4 01 E5 82 3F F8 82 40 04 E3"),
]


@pytest.mark.parametrize("array,expected", ARRAYS_1D, ids=[str(a.dtype) for a, _ in ARRAYS_1D])
def test_arrays_1d_bytes(array, expected):
    assert value_bytes(array) == expected


def test_uint64_beyond_int64_is_a_bad_cast():
    with pytest.raises(RuntimeError, match="^bad cast$"):
        vp.to_binary({"x": np.array([2**63], dtype=np.uint64)})


def test_empty_arrays():
    assert value_bytes(np.array([])) == "E2 E3"
    assert value_bytes(np.zeros((2, 0))) == "E2 E3"


ARRAYS_ND = [
    (np.array([[1, 2], [3, 4]]), {(1, 1): 1, (1, 2): 2, (2, 1): 3, (2, 2): 4}),
    (np.arange(24.0).reshape(2, 3, 4), {
        (1, 1, 1): 0.0, (1, 1, 2): 1.0, (1, 1, 3): 2.0, (1, 1, 4): 3.0, (1, 2, 1): 4.0, (1, 2, 2): 5.0,
        (1, 2, 3): 6.0, (1, 2, 4): 7.0, (1, 3, 1): 8.0, (1, 3, 2): 9.0, (1, 3, 3): 10.0, (1, 3, 4): 11.0,
        (2, 1, 1): 12.0, (2, 1, 2): 13.0, (2, 1, 3): 14.0, (2, 1, 4): 15.0, (2, 2, 1): 16.0, (2, 2, 2): 17.0,
        (2, 2, 3): 18.0, (2, 2, 4): 19.0, (2, 3, 1): 20.0, (2, 3, 2): 21.0, (2, 3, 3): 22.0, (2, 3, 4): 23.0}),
    (np.arange(12).reshape(3, 4).T, {  # not C-contiguous
        (1, 1): 0, (1, 2): 4, (1, 3): 8, (2, 1): 1, (2, 2): 5, (2, 3): 9,
        (3, 1): 2, (3, 2): 6, (3, 3): 10, (4, 1): 3, (4, 2): 7, (4, 3): 11}),
    (np.array([["a", "b"], ["c", "d"]]), {(1, 1): "a", (1, 2): "b", (2, 1): "c", (2, 2): "d"}),
]


@pytest.mark.parametrize("array,expected", ARRAYS_ND, ids=["int2x2", "real2x3x4", "transposed", "str"])
def test_arrays_nd_carry_full_indices(array, expected):
    result = round_trip(array)
    assert result == expected
    assert list(result) == list(expected)  # row-major order, last axis fastest
    assert [type(v) for v in result.values()] == [type(v) for v in expected.values()]


def test_array_nd_with_a_non_scalar_element():
    with pytest.raises(RuntimeError, match="^Unsupported value type in numpy array$"):
        vp.to_binary({"x": np.array([[1, None], [2.5, "x"]], dtype=object)})


def test_two_by_two_bytes():
    assert value_bytes(np.array([[1, 2], [3, 4]])) == (
        "E2 E4 01 01 E5 01 E4 01 02 E5 02 E4 02 01 E5 03 E4 02 02 E5 04 E3"
    )


def test_array_element_errors():
    with pytest.raises(RuntimeError, match="^Unsupported value type in numpy array$"):
        vp.to_binary({"x": np.array([1, None], dtype=object)})


def test_series_on_range_index_writes_one_index():
    series = pd.Series([10, 20], index=pd.RangeIndex(5, 7))
    assert value_bytes(series) == "E2 E4 05 E5 0A 14 E3"
    assert round_trip(series) == {5: 10, 6: 20}


def test_series_with_stepped_range_index_keeps_its_labels():
    series = pd.Series([1.5, 2.5, 3.5], index=pd.RangeIndex(0, 6, 2))
    assert round_trip(series) == {0: 1.5, 2: 2.5, 4: 3.5}


def test_series_with_labels():
    series = pd.Series([1.5, 2.5], index=["a", "b"])
    assert value_bytes(series) == "E2 E4 A1 61 E5 82 3F F8 E4 A1 62 E5 82 40 04 E3"
    assert round_trip(pd.Series(["u", "v"], index=[3.5, 4.5])) == {3.5: "u", 4.5: "v"}


def test_series_errors_and_empty():
    assert value_bytes(pd.Series([], dtype=float)) == "E2 E3"
    multi = pd.Series([1, 2], index=pd.MultiIndex.from_tuples([("a", 1), ("a", 2)]))
    with pytest.raises(RuntimeError, match="^Unsupported index type in Series$"):
        vp.to_binary({"x": multi})
    with pytest.raises(RuntimeError, match="^Unsupported value type in Series$"):
        vp.to_binary({"x": pd.Series([[1], [2]])})


def test_dataframe_cells_with_row_and_column_labels():
    frame = pd.DataFrame({"c1": [1], "c2": [2]}, index=["r"])
    assert value_bytes(frame) == (
        "E2 E4 A1 72 A2 63 31 E5 01 E4 A1 72 A2 63 32 E5 02 E3"
    )
    frame = pd.DataFrame({"a": [1.5, 2.5], "b": [3.5, 4.5]})
    assert round_trip(frame) == {(0, "a"): 1.5, (0, "b"): 3.5, (1, "a"): 2.5, (1, "b"): 4.5}


def test_dataframe_errors_and_empty():
    assert value_bytes(pd.DataFrame()) == "E2 E3"
    frame = pd.DataFrame([[1]], columns=pd.MultiIndex.from_tuples([("a", 1)]))
    with pytest.raises(RuntimeError, match="^Unsupported index type in DataFrame$"):
        vp.to_binary({"x": frame})
    with pytest.raises(RuntimeError, match="^Unsupported value type in DataFrame$"):
        vp.to_binary({"x": pd.DataFrame({"a": [None]})})


def test_numpy_and_pandas_are_never_imported_by_the_module():
    code = (
        "import sys, _vordapy as vp\n"
        "class Fake:\n"
        "    ndim = 1\n"
        "    def item(self): return 1\n"
        "    def __iter__(self): return iter([2])\n"
        "assert vp.from_binary(vp.to_binary({'a': [1], 'b': {1, 2}, 'c': Fake()})) == "
        "{'a': {1: 1}, 'b': {1, 2}, 'c': {1: 2}}\n"
        "assert 'numpy' not in sys.modules and 'pandas' not in sys.modules, sorted(sys.modules)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)
