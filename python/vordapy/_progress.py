"""A progress bar for long batches, when someone can see it.

The bar comes from tqdm, an optional dependency: without it, or when
``sys.stderr`` is neither a terminal nor a notebook's, batches run without
one unless a bar was asked for explicitly.
"""

from __future__ import annotations

import importlib
import sys
from typing import Any, Protocol

from ._output import in_notebook_kernel

__all__ = ["Progress", "progress_bar"]


class Progress(Protocol):
    def update(self, n: int = 1) -> Any: ...
    def close(self) -> None: ...


class _NoBar:
    def update(self, n: int = 1) -> None:
        pass

    def close(self) -> None:
        pass


def _someone_watches() -> bool:
    if in_notebook_kernel():
        return True
    isatty = getattr(sys.stderr, "isatty", None)
    try:
        return bool(isatty and isatty())
    except ValueError:  # a closed stream
        return False


def progress_bar(enabled: bool | None, total: int | None, description: str = "scenarios") -> Progress:
    """A bar counting to ``total`` (``None``: unknown): with ``enabled``
    ``None``, only when tqdm is installed and the output is a terminal or a
    notebook; with ``True`` always (``ImportError`` without tqdm)."""
    if enabled is False or (enabled is None and not _someone_watches()):
        return _NoBar()
    try:
        # In a notebook, tqdm.auto picks the notebook's widget bar.
        bars: Any = importlib.import_module("tqdm.auto" if in_notebook_kernel() else "tqdm")
    except ImportError:
        if enabled:
            raise
        return _NoBar()
    bar: Progress = bars.tqdm(total=total, desc=description, unit="scenario", file=sys.stderr)
    return bar
