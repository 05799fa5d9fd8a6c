"""A pytest plugin for the Python tests under the sanitizers
(tools/run-sanitized): keeps three things that are not our leaks out of the
leak check at exit, and nothing else.

- Importing numpy loses two float objects for good. The interpreter's eval
  loop makes them, and the interpreter's stripped binary names none of its
  own functions in a report, so no suppression rule can pick these two out
  without hiding every lost object. What is allocated while tracking is off
  is never reported, so numpy is imported first, untracked; later imports
  find it loaded. The tests import numpy anyway while being collected.
- PyNaCl's import builds its cffi library and types, kept for the life of
  the process; it is imported untracked like numpy (what cffi builds on
  later calls is kept out by lsan-python.supp).
- tqdm's monitor thread (started by the progress bars of the scenario
  tests) is a daemon thread that tqdm only signals at exit, without joining
  it. If it is still running when the interpreter finalizes, a frame object
  of its stack is referred to only from the thread's frame stack, which the
  interpreter maps outside malloc, so the leak check cannot see the
  reference and reports the frame as lost. The thread is stopped and joined
  when the session ends."""

import ctypes
import sys

_runtime = ctypes.CDLL(None)
_disable = getattr(_runtime, "__lsan_disable", None)
_enable = getattr(_runtime, "__lsan_enable", None)

if _disable is not None and _enable is not None:
    _disable()
    try:
        import numpy  # noqa: F401
        import nacl.bindings  # noqa: F401
        import nacl.pwhash  # noqa: F401
        import nacl.public  # noqa: F401
        import nacl.secret  # noqa: F401
        import nacl.signing  # noqa: F401
    finally:
        _enable()


def pytest_unconfigure(config):
    tqdm = sys.modules.get("tqdm")
    monitor = getattr(getattr(tqdm, "tqdm", None), "monitor", None)
    if monitor is not None:
        monitor.exit()
