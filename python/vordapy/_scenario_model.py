"""The model of a batch of scenarios, in the forms each way of running needs.

A batch takes its model as a loaded :class:`Model`, a BIM file, the bytes of
one, or source text. Threads in the calling process need a loaded model to
clone for each thread; a cluster needs the BIM bytes, which it sends to each
worker process once.
"""

from __future__ import annotations

import os
import tempfile
from typing import Any

import _vordapy

from ._compile import StrPath, compiled_source, from_source, load, runtime_path

__all__ = ["ModelSource", "load_bim_bytes"]


def load_bim_bytes(bim: bytes) -> _vordapy.Model:
    """Loads a model from the contents of a BIM file (through a temporary
    file, removed at once: a loaded model does not need its file)."""
    handle, path = tempfile.mkstemp(prefix="vordapy-", suffix=".bim")
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(bim)
        return load(path)
    finally:
        os.unlink(path)


def _is_bim_path(text: str) -> bool:
    """A text is a BIM path when it is one line naming an existing file (a
    relative one in the default working directory) or ending in ``.bim``;
    any other text is source."""
    if "\n" in text:
        return False
    return text.lower().endswith(".bim") or runtime_path(text).is_file()


class ModelSource:
    """What ``run_scenarios`` was given as its model.

    - a :class:`Model`: cloned for each thread; it cannot go to a cluster
      (a loaded model cannot give back its BIM bytes);
    - a path (``os.PathLike``, or a one-line ``str`` that names an existing
      file or ends in ``.bim``): the BIM file;
    - ``bytes``: the contents of a BIM file;
    - any other ``str``: the model's source, compiled first.
    """

    def __init__(self, model: Any) -> None:
        self._model: _vordapy.Model | None = None
        self._path: StrPath | None = None
        self._bytes: bytes | None = None
        self._source: str | None = None
        if isinstance(model, _vordapy.Model):
            self._model = model
        elif isinstance(model, (bytes, bytearray, memoryview)):
            self._bytes = bytes(model)
        elif isinstance(model, os.PathLike) or (isinstance(model, str) and _is_bim_path(model)):
            self._path = model
        elif isinstance(model, str):
            self._source = model
        else:
            raise TypeError(
                f"run_scenarios: the model must be a Model, a BIM path, BIM bytes or source text, not {type(model).__name__}"
            )

    def loaded(self) -> tuple[_vordapy.Model, bool]:
        """A loaded model and whether the caller owns it (and so releases it)."""
        if self._model is not None:
            return self._model, False
        if self._path is not None:
            return load(self._path), True
        if self._bytes is not None:
            return load_bim_bytes(self._bytes), True
        assert self._source is not None
        return from_source(self._source), True

    def bim_bytes(self, needed_by: str) -> bytes:
        """The contents of the model's BIM file, for ``needed_by`` (which
        other processes load it in). Bytes and files that are no model fail
        here, not in every process."""
        if self._bytes is not None:
            load_bim_bytes(self._bytes).__exit__(None, None, None)
            return self._bytes
        if self._path is not None:
            load(self._path).__exit__(None, None, None)
            return runtime_path(self._path).read_bytes()
        if self._source is not None:
            with compiled_source(self._source) as bim:
                return bim.read_bytes()
        raise TypeError(
            f"run_scenarios: {needed_by} needs the model as a BIM path, BIM bytes or source text, not a loaded Model"
        )
