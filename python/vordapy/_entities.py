"""What the module's ``find_identifier`` leaves out of a model's entities:
the names of an array's index sets, and a set's elements in the model's
order (Python sets have no order)."""

from __future__ import annotations

import ctypes
from typing import Any

import _vordapy

from . import _runtime as rt
from ._runtime import Value, runtime

__all__ = ["index_sets", "ordered"]


def index_sets(model: _vordapy.Model, name: str) -> list[str | None]:
    """The names of the index sets of an array, one per dimension.

    Args:
        model: a loaded model.
        name: the name of a public array entity.

    Returns:
        One name per dimension, ``None`` for a dimension indexed by a range
        written in the declaration (``array(1..N) of real``), which has no
        name.

    Raises:
        ValueError: the entity of that name is no array.
        RuntimeError: as ``find_identifier``: no such entity ("Error:
            Identifier not found"), the model is not loaded.
    """
    handle = rt.model_handle(model)
    key = name.encode("utf-8")
    dims = runtime().KVALgetarrsetnames(handle, key, None, 0)
    if dims < 0:
        # No such entity, or a run in another thread: find_identifier's own
        # error; an entity of another kind: ours.
        model.find_identifier(name)
        raise ValueError(f"'{name}' is no public array of the model")
    names = (ctypes.c_char_p * max(dims, 1))()
    runtime().KVALgetarrsetnames(handle, key, names, dims)
    return [rt.text(names[d]) for d in range(dims)]


def _element(set_ref: int, base: int, position: int) -> Any:
    cell = Value()
    if runtime().KVALgetelsetval(set_ref, position, ctypes.byref(cell)) != 0:
        raise RuntimeError(rt.last_error() or f"set element {position} cannot be read")
    if base == rt.BASE_INTEGER:
        return cell.i
    if base == rt.BASE_BOOLEAN:
        return bool(cell.i)
    if base == rt.BASE_REAL:
        return cell.r
    if base == rt.BASE_STRING:
        return rt.text(cell.s) or ""
    # A text value begins with a pointer to its NUL-terminated content.
    return rt.text(ctypes.cast(cell.ref, ctypes.POINTER(ctypes.c_char_p))[0]) or ""


_ORDERED_BASES = (rt.BASE_INTEGER, rt.BASE_REAL, rt.BASE_STRING, rt.BASE_BOOLEAN, rt.BASE_TEXT)


def _members(set_ref: int) -> list[tuple[Any, ...]]:
    """The members of a compound set, as tuples in the model's order."""
    arity = runtime().KVALgetsetarity(set_ref)
    parts = (ctypes.c_void_p * arity)()
    if runtime().KVALgetsetparts(set_ref, parts) != 0:
        raise RuntimeError(rt.last_error() or "the parts of the set cannot be read")
    values = []
    for part in parts:
        base = runtime().KVALgetsettype(part) & rt.BASE_MASK
        values.append([_element(part, base, p) for p in range(1, runtime().KVALgetlastsetndx(part) + 1)])
    positions = (ctypes.c_int32 * arity)()
    members = []
    for member in range(1, runtime().KVALgetlastsetndx(set_ref) + 1):
        if runtime().KVALgetsetmember(set_ref, member, positions) != 0:
            raise RuntimeError(rt.last_error() or f"set member {member} cannot be read")
        members.append(tuple(values[d][positions[d] - 1] for d in range(arity)))
    return members


def ordered(model: _vordapy.Model, name: str) -> list[Any]:
    """A set or a list of a model as a Python list, in the model's order.

    ``find_identifier`` returns a set as a Python ``set``, which forgets the
    order in which the model holds its elements (the order of insertion,
    for a range its values from lowest to highest); this returns them in
    that order.

    Args:
        model: a loaded model.
        name: the name of a public set or list entity.

    Returns:
        The elements, in the model's order.

    Raises:
        ValueError: the entity of that name is neither a set nor a list.
        TypeError: the elements are of a type that cannot be read.
        RuntimeError: as ``find_identifier``: no such entity ("Error:
            Identifier not found"), the model is not loaded.
    """
    handle = rt.model_handle(model)
    cell = Value()
    code = runtime().KVALfindident(handle, name.encode("utf-8"), ctypes.byref(cell))
    if code & rt.STRUCT_MASK != rt.STRUCT_SET:
        # Lists keep their order in Python; anything else is refused by
        # find_identifier with its own message (a run in another thread,
        # for one) or here.
        value = model.find_identifier(name)
        if isinstance(value, list):
            return value
        raise ValueError(f"'{name}' is no public set or list of the model")
    set_ref = cell.ref
    base = runtime().KVALgetsettype(set_ref) & rt.BASE_MASK
    if base == rt.BASE_TUPLE:
        return _members(set_ref)
    if base not in _ORDERED_BASES:
        raise TypeError(f"the elements of set '{name}' cannot be read")
    first, last = runtime().KVALgetfirstsetndx(set_ref), runtime().KVALgetlastsetndx(set_ref)
    return [_element(set_ref, base, position) for position in range(first, last + 1)]
