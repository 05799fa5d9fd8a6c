"""Model output line by line, for notebooks.

The runtime hands a model's output to Python in pieces of up to 4096 bytes
unless the stream is line buffered. In a Jupyter kernel the output of a
long run would then appear only at its end, so importing the package there
makes the package-level default output stream line buffered.
"""

from __future__ import annotations

import sys

import _vordapy

__all__ = ["line_buffered_output", "in_notebook_kernel"]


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
