"""pandas objects in both directions, in the forms the module accepts.

The module fills an array from a ``dict`` keyed by index values (tuples for
several dimensions), a ``Series`` (with a ``MultiIndex`` for several
dimensions: what ``find_identifier(name, use_pandas=True)`` returns for
such an array; the module fills the array as the ``dict`` keyed by the
index's tuples would, and only it knows the array's dimension count) and a
wide ``DataFrame`` (rows and columns of a two-dimensional array). The
package adds the form pandas users have at hand for arrays of any
dimension, converted before the run:

- a long ``DataFrame``: index columns plus one value column, the column
  named after the data label or ``"value"`` (what ``series.reset_index()``
  gives for a series named after its entity).

:func:`to_model_data` also converts a ``Series`` with a ``MultiIndex`` to
that ``dict``, as it always did; runs hand such a ``Series`` over as it is.
"""

from __future__ import annotations

import sys
from collections.abc import Mapping, Sequence
from typing import Any

import _vordapy

from ._entities import index_sets

__all__ = ["to_model_data", "series"]

_VALUE_COLUMN = "value"


def _pandas() -> Any:
    return sys.modules.get("pandas")


def _keyed(keys: Any, values: Any) -> dict[Any, Any]:
    return {tuple(k) if isinstance(k, tuple) else k: v for k, v in zip(keys, values)}


class FrameEntries(dict):  # type: ignore[type-arg]
    """The entries of a long ``DataFrame``, keyed as the module takes them,
    with the names of the columns they came from: the module names them
    when the keys do not fit the array (a column too many, or too few)."""

    key_columns: tuple[Any, ...] = ()
    value_column: Any = None

    def __reduce__(self) -> tuple[Any, ...]:
        return (_frame_entries, (dict(self), self.key_columns, self.value_column))


def _frame_entries(entries: dict[Any, Any], key_columns: tuple[Any, ...], value_column: Any) -> FrameEntries:
    result = FrameEntries(entries)
    result.key_columns = key_columns
    result.value_column = value_column
    return result


def _long_frame(frame: Any, value_column: Any) -> dict[Any, Any]:
    keys_frame = frame.drop(columns=[value_column])
    values = frame[value_column].tolist()
    if keys_frame.shape[1] == 0:
        # Only a value column: the frame's index holds the keys.
        key_columns = tuple(frame.index.names)
        entries = _keyed(frame.index.tolist(), values)
    elif keys_frame.shape[1] == 1:
        key_columns = tuple(keys_frame.columns)
        entries = _keyed(keys_frame.iloc[:, 0].tolist(), values)
    else:
        key_columns = tuple(keys_frame.columns)
        entries = _keyed(keys_frame.itertuples(index=False, name=None), values)
    return _frame_entries(entries, key_columns, value_column)


def _value_for(label: Any, value: Any, keep_multi_index: bool = False) -> Any:
    pandas = _pandas()
    if pandas is None:
        return value
    if isinstance(value, pandas.Series) and isinstance(value.index, pandas.MultiIndex):
        return value if keep_multi_index else _keyed(value.index.tolist(), value.tolist())
    if isinstance(value, pandas.DataFrame):
        for column in (label, _VALUE_COLUMN):
            if column in value.columns:
                return _long_frame(value, column)
    return value


def to_model_data(data: Mapping[str, Any] | None) -> dict[str, Any] | None:
    """The input data with pandas forms converted to what the module accepts.

    Args:
        data: input data by label; ``None`` for none.

    Returns:
        A new dictionary (``None`` for ``None``) in which every ``Series``
        with a ``MultiIndex`` and every long ``DataFrame`` (a column named
        after its label or ``"value"``) is a ``dict`` keyed by index tuples;
        other values are the same objects. A ``dict`` with nothing to
        convert is returned itself.

    Raises:
        TypeError: ``data`` is no mapping.
    """
    return _converted(data, keep_multi_index=False)


def run_data(data: Mapping[str, Any] | None) -> dict[str, Any] | None:
    """As :func:`to_model_data`, but a ``Series`` with a ``MultiIndex`` stays
    as it is: the module fills an array from it as from that ``dict``,
    through the index's levels and codes."""
    return _converted(data, keep_multi_index=True)


def _converted(data: Mapping[str, Any] | None, keep_multi_index: bool) -> dict[str, Any] | None:
    if data is None:
        return None
    if not isinstance(data, Mapping):
        raise TypeError(f"data must be a mapping of labels to values, not {type(data).__name__}")
    converted = {label: _value_for(label, value, keep_multi_index) for label, value in data.items()}
    if isinstance(data, dict) and all(converted[label] is value for label, value in data.items()):
        # Nothing to convert: the caller's own dictionary, so that changes
        # made to it from another thread during the run are seen, as with
        # Model.run.
        return data
    return converted


def series(model: _vordapy.Model, name: str, index_names: Sequence[str | None] | None = None) -> Any:
    """An array entity of a model as a pandas ``Series`` named after it.

    Args:
        model: a loaded model.
        name: the name of a public array entity, or of an attribute of an
            array of variables or constraints (``"meet.dual"``,
            ``"ship.sol"``), which has the array's index sets.
        index_names: names for the index levels, one per dimension; by
            default the names of the array's index sets (:func:`index_sets`:
            ``None`` for a range written in the declaration, ``1..N``).

    Returns:
        The ``Series`` of ``find_identifier(name, use_pandas=True)``, with
        ``name`` as its name and the index levels named.

    Raises:
        ValueError: ``index_names`` does not have one name per dimension,
            or ``name`` is no public array.
        RuntimeError: as ``find_identifier`` (no such entity, pandas missing).
    """
    result = model.find_identifier(name, use_pandas=True)
    pandas = _pandas()
    if pandas is None or not isinstance(result, pandas.Series):
        kind = type(result).__name__
        article = "an" if kind[:1] in "aeiou" else "a"
        raise ValueError(f"series: '{name}' is no public array of the model (its value is {article} {kind})")
    result.name = name
    if index_names is None:
        index_names = index_sets(model, name)
    if len(index_names) != result.index.nlevels:
        raise ValueError(f"series: '{name}' has {result.index.nlevels} dimensions, "
                         f"{len(index_names)} index names given")
    result.index.names = list(index_names)
    return result
