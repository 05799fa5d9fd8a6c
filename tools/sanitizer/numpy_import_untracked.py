"""A pytest plugin for the Python tests under the sanitizers
(tools/run-sanitized): imports numpy once with leak tracking off.

Importing numpy loses two float objects for good. The interpreter's eval
loop makes them, and the interpreter's stripped binary names none of its
own functions in a report, so no suppression rule can pick these two out
without hiding every lost object. What is allocated while tracking is off
is never reported, so the import goes first, untracked; later imports of
numpy find it loaded. The tests import numpy anyway while being collected."""

import ctypes

_runtime = ctypes.CDLL(None)
_disable = getattr(_runtime, "__lsan_disable", None)
_enable = getattr(_runtime, "__lsan_enable", None)

if _disable is not None and _enable is not None:
    _disable()
    try:
        import numpy  # noqa: F401
    finally:
        _enable()
