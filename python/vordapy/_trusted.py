"""The runtime's trusted keys: public keys that every load verifies model
signatures against, besides the public keys file it is given."""

from __future__ import annotations

import ctypes
import errno
import os
import re
import stat
from collections.abc import Iterable
from typing import Union

from ._compile import StrPath, runtime_path
from ._runtime import runtime, last_error, text

__all__ = ["set_trusted_keys", "trusted_keys", "set_key_passphrase_file", "key_passphrase_file"]

# The first word of a public key line (docs/security.md, "Key files").
_PUBLIC_KEY_TAG = "vorda-public-key-1"
# A text that could hold a key: a key line's tag (any case) or half a key's
# hex digits. Such a text is a list to parse, never a file name to quote.
_KEY_LIKE = re.compile(r"vorda-|[0-9a-f]{32}", re.IGNORECASE)
# The largest public keys file read, as the runtime's.
_MAX_KEYS_FILE = 1 << 20

KeysSource = Union[str, "os.PathLike[str]"]


def _unreadable(code: int) -> OSError:
    """The error for a keys file that cannot be read: it names the argument,
    not the name given, which may be a key given in the wrong place."""
    return OSError(code, f"keys is neither a public keys text nor a readable keys file ({os.strerror(code)})")


def _read_keys_file(source: KeysSource) -> str:
    """A keys file's text: a regular file (a pipe or a device is refused
    without waiting on it), at most 1 MiB."""
    try:
        fd = os.open(runtime_path(source), os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError as failure:
        raise _unreadable(failure.errno or errno.EIO) from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise _unreadable(errno.EISDIR if stat.S_ISDIR(info.st_mode) else errno.EINVAL)
        if info.st_size > _MAX_KEYS_FILE:
            raise _unreadable(errno.EFBIG)
        os.set_blocking(fd, True)
        data = b""
        while chunk := os.read(fd, _MAX_KEYS_FILE + 1 - len(data)):
            data += chunk
            if len(data) > _MAX_KEYS_FILE:
                raise _unreadable(errno.EFBIG)
    finally:
        os.close(fd)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError("trusted keys, a keys file that is not UTF-8 text") from None


def _is_list_text(source: str) -> bool:
    """Whether a text is a list to parse rather than a file's name: it holds
    a line end, nothing but blanks, a public key, or something that could be
    a key and names no file."""
    if "\n" in source or not source.strip() or _PUBLIC_KEY_TAG in source:
        return True
    return bool(_KEY_LIKE.search(source)) and not os.path.isfile(runtime_path(source))


def _keys_text(source: KeysSource) -> str:
    """The text of a public keys list given as its text or as its file."""
    if isinstance(source, str) and _is_list_text(source):
        return source
    if not isinstance(source, (str, os.PathLike)):
        raise TypeError(f"trusted keys must be texts or files, not {type(source).__name__}")
    return _read_keys_file(source)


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
            line at fault, and refuses a secret key as such without
            quoting it) or holds a NUL character; the previous list stays
            in force.
        FileNotFoundError, OSError: a key file cannot be read (not a
            regular file, or larger than 1 MiB); the message names the
            argument, never the text given.
        TypeError: ``keys`` is of another kind.
    """
    if keys is None:
        joined = ""
    elif isinstance(keys, (str, os.PathLike)):
        joined = _keys_text(keys)
    else:
        joined = "\n".join(_keys_text(source).rstrip("\n") for source in keys)
    if "\0" in joined:  # the runtime's text would end there, losing the keys after it
        raise ValueError("trusted keys, a text that holds a NUL character")
    # In a buffer of our own, wiped once the runtime has its copy: the text
    # may hold a secret key given in the wrong place.
    encoded = joined.encode("utf-8")
    buffer = ctypes.create_string_buffer(encoded, len(encoded) + 1) if encoded else None
    del encoded
    try:
        result = runtime().KVALsettrustedkeys(buffer)
    finally:
        if buffer is not None:
            ctypes.memset(buffer, 0, len(buffer))
    if result != 0:
        raise ValueError(last_error() or "trusted keys: not a list of public keys")


def trusted_keys() -> str | None:
    """The text of the trusted keys list in force, ``None`` when there is none."""
    return text(runtime().KVALgettrustedkeys())


def set_key_passphrase_file(path: StrPath | None) -> None:
    """Set the file that holds the passphrase of protected secret key files.

    A secret key file made by ``vordac keygen --protect`` is sealed with a
    key derived from a passphrase (docs/security.md); wherever such a file
    is given (``private_key`` of ``compile_model``, ``private_key_file`` of
    ``load_model``), the runtime reads the passphrase from this file, which
    is checked like a password file (a regular file only its owner may
    read). The setting belongs to the process.

    Args:
        path: the passphrase file (a relative name is taken from
            ``config.default_working_directory``), or ``None`` to clear.
    """
    name = None if path is None else os.fspath(path)
    if name is not None and not isinstance(name, str):
        raise TypeError("the key passphrase file must be a str or path-like of str")
    runtime().KVALsetkeypassphrasefile(None if not name else name.encode("utf-8"))


def key_passphrase_file() -> str | None:
    """The key passphrase file in force, ``None`` when there is none."""
    return text(runtime().KVALgetkeypassphrasefile())
