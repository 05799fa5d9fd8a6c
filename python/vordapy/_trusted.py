"""The runtime's trusted keys: public keys that every load verifies model
signatures against, besides the public keys file it is given."""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import Union

from ._compile import runtime_path
from ._runtime import runtime, last_error, text

__all__ = ["set_trusted_keys", "trusted_keys"]

# The first word of a public key line (docs/security.md, "Key files").
_PUBLIC_KEY_TAG = "vorda-public-key-1"

KeysSource = Union[str, "os.PathLike[str]"]


def _keys_text(source: KeysSource) -> str:
    """The text of a public keys list given as its text or as its file."""
    if isinstance(source, str) and (_PUBLIC_KEY_TAG in source or "\n" in source or not source.strip()):
        return source
    if not isinstance(source, (str, os.PathLike)):
        raise TypeError(f"trusted keys must be texts or files, not {type(source).__name__}")
    return runtime_path(source).read_text(encoding="utf-8")


def set_trusted_keys(keys: KeysSource | Iterable[KeysSource] | None) -> None:
    """Set the public keys that every later load verifies signatures against.

    The setting belongs to the process (all threads, all later loads); a
    model signed by one of these keys loads with ``sec_status`` 0x02 | 0x04
    (signed, verified) and passes the load flag ``"require-signature"``
    without a public keys file.

    Args:
        keys: ``None`` or ``""`` to clear the list; the text of a public
            keys list (lines ``vorda-public-key-1 <64 hex digits> [name]``,
            see docs/security.md); the name of a file holding one (a
            relative name is taken from ``config.default_working_directory``);
            or a sequence of such texts and files, joined into one list.

    Raises:
        ValueError: a text is no public keys list (the message names the
            line at fault); the previous list stays in force.
        FileNotFoundError, OSError: a key file cannot be read.
        TypeError: ``keys`` is of another kind.
    """
    if keys is None:
        joined = ""
    elif isinstance(keys, (str, os.PathLike)):
        joined = _keys_text(keys)
    else:
        joined = "\n".join(_keys_text(source).rstrip("\n") for source in keys)
    if runtime().KVALsettrustedkeys(joined.encode("utf-8") or None) != 0:
        raise ValueError(last_error() or "trusted keys: not a list of public keys")


def trusted_keys() -> str | None:
    """The text of the trusted keys list in force, ``None`` when there is none."""
    return text(runtime().KVALgettrustedkeys())
