"""The runtime library's C functions that the module does not bind, through
ctypes.

The runtime library is the one the module itself uses: ``libkval_rt.so`` in
``_vordapy.library_path`` (the package's folder), which the process has
loaded already, so ctypes reaches the same runtime state (its settings, the
loaded models). Model handles come from the module's private
``_model_handle``; the caller keeps the ``Model`` alive while it uses one.
"""

from __future__ import annotations

import ctypes
import functools
import os

import _vordapy

__all__ = ["PassphrasePrompt", "Value", "runtime", "last_error", "model_handle", "text"]

# Type codes (kval.h): base type in bits 0-11, structure in bits 12-16, the
# range flag of a set's type in bit 18.
BASE_MASK = 0xFFF
STRUCT_MASK = 0x1F000
STRUCT_SET = 0x3000
RANGE_FLAG = 0x40000
BASE_INTEGER, BASE_REAL, BASE_STRING, BASE_BOOLEAN, BASE_TEXT = 1, 2, 3, 4, 10
# The members of a compound set (sets of tuples of basic values).
BASE_TUPLE = 15


class Value(ctypes.Union):
    """The eight-byte cell in which one value crosses the interface (KVALvalue)."""

    _fields_ = [("i", ctypes.c_int32), ("r", ctypes.c_double), ("s", ctypes.c_char_p),
                ("ref", ctypes.c_void_p), ("u", ctypes.c_uint64)]


# A prompt for the passphrase of a protected secret key (KVALpassphraseprompt):
# writes it into the buffer of the given size, returns its length or -1.
PassphrasePrompt = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int)

# (name, result type, argument types) of each function used.
_SIGNATURES = [
    ("KVALgetlasterror", ctypes.c_char_p, []),
    ("KVALgettrustedkeys", ctypes.c_char_p, []),
    ("KVALsettrustedkeys", ctypes.c_int, [ctypes.c_char_p]),
    ("KVALgetkeypassphrasefile", ctypes.c_char_p, []),
    ("KVALsetkeypassphrasefile", ctypes.c_int, [ctypes.c_char_p]),
    ("KVALsetkeypassphraseprompt", ctypes.c_int, [PassphrasePrompt]),
    ("KVALfindident", ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(Value)]),
    ("KVALgetsettype", ctypes.c_int, [ctypes.c_void_p]),
    ("KVALgetfirstsetndx", ctypes.c_int, [ctypes.c_void_p]),
    ("KVALgetlastsetndx", ctypes.c_int, [ctypes.c_void_p]),
    ("KVALgetelsetval", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(Value)]),
    ("KVALgetsetarity", ctypes.c_int, [ctypes.c_void_p]),
    ("KVALgetsetparts", ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]),
    ("KVALgetsetmember", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)]),
    ("KVALgetarrsetnames", ctypes.c_int,
     [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int]),
]


@functools.cache
def runtime() -> ctypes.CDLL:
    """The runtime library, with the types of the functions the package calls."""
    library = ctypes.CDLL(os.path.join(_vordapy.library_path, "libkval_rt.so"))
    for name, result, arguments in _SIGNATURES:
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


def text(raw: bytes | None) -> str | None:
    """A text of the runtime (UTF-8, null for none) as a ``str``."""
    return None if raw is None else raw.decode("utf-8", "replace")


def last_error() -> str:
    """The message of the last failed runtime call on this thread."""
    return text(runtime().KVALgetlasterror()) or ""


def model_handle(model: _vordapy.Model) -> int:
    """The runtime's handle of a loaded model (raises for a released one)."""
    # Private to the package, so the module's stubs leave it out.
    lend = getattr(_vordapy, "_model_handle")
    return int(lend(model))
