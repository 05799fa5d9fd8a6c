"""Model output line by line, where someone watches it.

The runtime hands a model's output to Python in pieces of up to 4096 bytes
unless the stream is line buffered. In a terminal or a Jupyter kernel the
output of a long run (a solver's log, the model's own progress lines) would
then appear only at its end, so importing the package there makes the
package-level default output stream line buffered, as Python's own output
is; pipes and files keep the pieces.
"""

from __future__ import annotations

import sys

import _vordapy

__all__ = ["line_buffered_output", "in_notebook_kernel", "output_is_watched"]


def line_buffered_output(enabled: bool = True) -> None:
    """Make model output reach ``sys.stdout`` line by line (or in pieces).

    Sets the package-level default output stream (``config.set_default_stream``)
    to ``"vordapy:sys.stdout"``, line buffered when ``enabled``. Models with
    their own default output stream (``Model.set_default_stream``) keep it.

    Args:
        enabled: ``True`` for a line at a time, ``False`` for pieces of up
            to 4096 bytes (the runtime's default).
    """
    mode = _vordapy.StreamType.OUTPUT
    if enabled:
        mode |= _vordapy.StreamType.LINBUF
    _vordapy.config.set_default_stream(mode, "vordapy:sys.stdout")


def in_notebook_kernel() -> bool:
    """Whether ``sys.stdout`` is the output stream of a Jupyter (IPython) kernel."""
    return type(sys.stdout).__module__.startswith("ipykernel")


def output_is_watched() -> bool:
    """Whether ``sys.stdout`` is a terminal or a notebook's output stream."""
    if in_notebook_kernel():
        return True
    try:
        return bool(sys.stdout.isatty())
    except (AttributeError, ValueError, OSError):  # no stdout, or a closed one
        return False
