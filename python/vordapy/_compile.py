"""Compiling sources and loading models, with failures that say everything."""

from __future__ import annotations

import os
import shutil
import tempfile
from collections.abc import Iterable, Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import Union

import _vordapy

from ._capture import capture_stderr
from ._errors import CompileError

__all__ = ["compile", "load", "from_source", "compiled_source", "runtime_path", "StrPath"]

StrPath = Union[str, "os.PathLike[str]"]


def runtime_path(path: StrPath) -> Path:
    """The file the runtime opens for ``path``: a relative path is taken from
    the default working directory, as the runtime takes it."""
    path = Path(os.fspath(path))
    if path.is_absolute():
        return path
    return Path(_vordapy.config.default_working_directory or os.getcwd()) / path


# How the runtime's message on a model it refuses to load begins.
_LOAD_REFUSED = "vorda: cannot load "


def _options_text(options: str | Iterable[str] | None) -> str | None:
    if options is None or isinstance(options, str):
        return options
    return " ".join(options)


def _require_file(path: StrPath, what: str) -> None:
    if not runtime_path(path).is_file():
        raise FileNotFoundError(2, f"{what} not found", os.fspath(path))


def compile(
    source: StrPath,
    target: StrPath | None = None,
    *,
    options: str | Iterable[str] | None = None,
    user_comment: str | None = None,
    private_key: str | None = None,
    password_file: StrPath | None = None,
    public_keys_file: StrPath | None = None,
) -> Path:
    """Compile a Vorda source file into a binary model (BIM) file.

    Args:
        source: the source file (``.vd``); a relative path is taken from
            ``config.default_working_directory``.
        target: the BIM file to write; by default the source's path with
            the extension ``.bim``.
        options: compiler options, as one text (``"-s -D N=5"``) or as a
            sequence of words (``["-s", "-D", "N=5"]``).
        user_comment: a comment stored in the BIM file (``Model.user_comment``).
        private_key: sign the model with this secret key (a key file's
            name, or the key's text); see docs/security.md.
        password_file: encrypt the model for the password in this file.
        public_keys_file: encrypt the model for each public key listed in
            this file.

    Returns:
        The path of the BIM file written.

    Raises:
        FileNotFoundError: the source file does not exist.
        CompileError: the source did not compile; the exception carries
            every message of the compiler (``diagnostics``).
    """
    _require_file(source, "Vorda source file")
    if target is None:
        target = Path(os.fspath(source)).with_suffix(".bim")
    with capture_stderr(echo=False) as messages:
        try:
            _vordapy.compile_model(source, target, _options_text(options), user_comment,
                                   password_file, private_key, public_keys_file)
        except RuntimeError as failure:
            raise CompileError(str(failure), messages.lines) from None
    return Path(os.fspath(target))


def load(
    bim: StrPath,
    *,
    flags: str | None = None,
    password_file: StrPath | None = None,
    private_key_file: StrPath | None = None,
    public_keys_file: StrPath | None = None,
) -> _vordapy.Model:
    """Load a compiled binary model (BIM) file into a :class:`Model`.

    Args:
        bim: the BIM file; a relative path is taken from
            ``config.default_working_directory``.
        flags: load flags such as ``"require-signature"``
            (docs/security.md).
        password_file: the password of a model encrypted for a password.
        private_key_file: the secret key of a recipient of an encrypted model.
        public_keys_file: public keys to verify the model's signature against
            (beside the trusted keys, :func:`set_trusted_keys`).

    Returns:
        The loaded model (use it in a ``with`` block to release it).

    Raises:
        FileNotFoundError: the file does not exist.
        RuntimeError: the file is no model the runtime can load; the text
            gives the runtime's reason after "KVALloadmod: model object not
            loaded." (for example "Cannot load 'm.bim': the model is not
            signed, and the load flags require a signature"); other
            messages of the runtime are added as notes.
    """
    _require_file(bim, "BIM file")
    with capture_stderr(echo=False) as messages:
        try:
            return _vordapy.load_model(bim, flags, password_file, private_key_file, public_keys_file)
        except RuntimeError as failure:
            # The runtime's reason goes into the text, its other messages
            # into notes.
            reasons = [line.removeprefix("vorda: ") for line in messages.lines if line.startswith(_LOAD_REFUSED)]
            if reasons:
                failure.args = (" ".join([str(failure), *(r[:1].upper() + r[1:] for r in reasons)]),)
            for line in messages.lines:
                if not line.startswith(_LOAD_REFUSED):
                    failure.add_note(line)
            raise


def from_source(
    text: str,
    *,
    name: str = "model",
    options: str | Iterable[str] | None = None,
    user_comment: str | None = None,
) -> _vordapy.Model:
    """Compile a model given as text and load it.

    The text is compiled in a private temporary directory that is removed
    before the function returns, whether it succeeds or fails; the loaded
    model does not need the files.

    Args:
        text: the model's source.
        name: the source's file name without extension; compiler messages
            name the source as ``NAME.vd``.
        options: compiler options, as for :func:`compile`.
        user_comment: a comment stored with the model.

    Returns:
        The loaded model.

    Raises:
        CompileError: the text did not compile.
        ValueError: ``name`` is not a plain file name.
    """
    with compiled_source(text, name=name, options=options, user_comment=user_comment) as bim:
        return load(bim)


@contextmanager
def compiled_source(
    text: str,
    *,
    name: str = "model",
    options: str | Iterable[str] | None = None,
    user_comment: str | None = None,
) -> Iterator[Path]:
    """Compiles a model given as text in a private temporary directory and
    gives the BIM file's path for the block; the directory is removed when
    the block ends, in every case. Raises as :func:`from_source`."""
    if not name or os.sep in name or (os.altsep and os.altsep in name) or name in (".", ".."):
        raise ValueError(f"from_source: name must be a plain file name, not {name!r}")
    folder = tempfile.mkdtemp(prefix="vordapy-")
    try:
        source = Path(folder) / f"{name}.vd"
        source.write_text(text, encoding="utf-8")
        # The temporary folder means nothing to the caller: the model's
        # messages, at compile and at run time, name the source NAME.vd.
        quoted = '"' + f"{name}.vd".replace("\\", "\\\\").replace('"', '\\"') + '"'
        given = _options_text(options)
        named = f"{given} -n {quoted}" if given else f"-n {quoted}"
        yield compile(source, options=named, user_comment=user_comment)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
