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


ARRAYS_1D = [
    np.array([1.5, 2.0, -0.0]),
    np.array([1, -2, 2**40], dtype=np.int64),
    np.array([1, 2, 3], dtype=np.int8),
    np.array([65535, 7], dtype=np.uint16),
    np.array([2**63 - 1], dtype=np.uint64),
    np.array([True, False]),
    np.array([0.1, 3.25], dtype=np.float32),
    np.array([1.0, 2.0, 3.0, 4.0])[::2],  # strided view
    np.array([1.0, 2.0, 3.0]).astype(">f8"),  # byte-swapped
    np.array(["a", "bc"]),
    np.array([1, "a", 2.5], dtype=object),
    np.array([1.5, 2.5], dtype=np.float16),
]


@pytest.mark.parametrize("array", ARRAYS_1D, ids=lambda a: str(a.dtype))
def test_arrays_1d_match_item_access(array):
    # The stream equals that of the list of the elements' item() values.
    assert value_bytes(array) == value_bytes([a.item() if hasattr(a, "item") else a for a in array])
    assert value_bytes(array).startswith("E2 E4 01 E5")


def test_uint64_beyond_int64_is_a_bad_cast():
    with pytest.raises(RuntimeError, match="^bad cast$"):
        vp.to_binary({"x": np.array([2**63], dtype=np.uint64)})


def test_empty_arrays():
    assert value_bytes(np.array([])) == "E2 E3"
    assert value_bytes(np.zeros((2, 0))) == "E2 E3"


@pytest.mark.parametrize(
    "array",
    [
        np.array([[1, 2], [3, 4]]),
        np.arange(24.0).reshape(2, 3, 4),
        np.arange(12).reshape(3, 4).T,  # not C-contiguous
        np.array([["a", "b"], ["c", "d"]]),
        np.array([[1, None], [2.5, "x"]], dtype=object),
    ],
    ids=["int2x2", "real2x3x4", "transposed", "str", "object"],
)
def test_arrays_nd_carry_full_indices(array):
    expected = {tuple(i + 1 for i in index): array[index].item() if hasattr(array[index], "item") else array[index]
                for index in np.ndindex(array.shape)}
    if any(v is None for v in expected.values()):
        with pytest.raises(RuntimeError, match="^Unsupported value type in numpy array$"):
            vp.to_binary({"x": array})
        return
    assert round_trip(array) == expected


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
