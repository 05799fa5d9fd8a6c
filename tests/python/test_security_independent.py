"""An independent verifier and decryptor, written from docs/security.md
("File layout") alone with PyNaCl: it opens encrypted files by password and
by recipient key, checks checksums, associated data and signatures as the
text says, and agrees with the runtime on what it finds."""

import struct
import subprocess
import zlib

import pathlib

# PyNaCl (Debian's python3-nacl) is a test dependency (tools/dev).
import nacl.bindings as nacl
import pytest
from nacl.exceptions import CryptoError
from nacl.public import PrivateKey, SealedBox
from nacl.pwhash import argon2id
from nacl.secret import SecretBox
from nacl.signing import SigningKey, VerifyKey

import _vordapy as vp
from test_security import SOURCE, VORDAC, VORDAC_ENV

MAGIC = bytes([0x89, 0x56, 0x42, 0x49, 0x4D, 0x0D, 0x0A, 0x1A])
PASSWORD = b"open sesame"


class Refused(Exception):
    pass


def header(data):
    """The header's fields, checked as the version rule and the payload
    rule say."""
    if len(data) < 24 or data[:8] != MAGIC:
        raise Refused("magic")
    major, minor, flags, size, crc = struct.unpack_from("<HHIII", data, 8)
    if major != 1 or minor not in (0, 1) or (minor == 1 and not flags & 0x01) or flags & ~0x03:
        raise Refused("version or flags")
    trailer = 96 if flags == 0x02 else 0
    if size != len(data) - 24 - trailer or size > 1 << 28:
        raise Refused("payload size")
    checked = size - 16 if minor == 1 and flags & 0x01 else size
    if zlib.crc32(data[24:24 + checked]) != crc:
        raise Refused("checksum")
    return minor, flags, size


def verify_signed(data):
    """The signer's public key of a signed file whose signature verifies."""
    _, flags, size = header(data)
    assert flags == 0x02
    signer = data[24 + size:24 + size + 32]
    signature = data[24 + size + 32:]
    VerifyKey(signer).verify(data[:24 + size + 32], signature)
    return signer


def envelope(data, size):
    """The slots (kind, body), the content nonce, the content and where the
    envelope's bytes before the content end."""
    (count,) = struct.unpack_from("<I", data, 24)
    if not 1 <= count <= 256:
        raise Refused("slot count")
    at, slots = 28, []
    for _ in range(count):
        kind = data[at]
        length = {1: 88, 2: 80}.get(kind)
        if length is None:
            raise Refused("slot kind")
        slots.append((kind, data[at + 1:at + 1 + length]))
        at += 1 + length
    if [kind for kind, _ in slots].count(1) > 1:
        raise Refused("two password slots")
    return slots, data[at:at + 24], data[at + 24:24 + size], at + 24


def content_key(slots, password=None, ed25519_seed=None):
    """The content key from the first slot the password or the recipient's
    Ed25519 seed opens."""
    for kind, body in slots:
        if kind == 1 and password is not None:
            salt, nonce, box = body[:16], body[16:40], body[40:]
            key = argon2id.kdf(32, password, salt, opslimit=2, memlimit=67108864)
            return SecretBox(key).decrypt(box, nonce)
        if kind == 2 and ed25519_seed is not None:
            recipient = PrivateKey(bytes(SigningKey(ed25519_seed).to_curve25519_private_key()))
            try:
                return SealedBox(recipient).decrypt(body)
            except CryptoError:  # another recipient's slot
                continue
    raise Refused("no slot opens")


def decrypt(data, minor, size, key_of):
    slots, nonce, content, prefix_end = envelope(data, size)
    associated = (data[:24] if minor == 1 else data[:16]) + data[24:prefix_end]
    return nacl.crypto_aead_xchacha20poly1305_ietf_decrypt(content, associated, nonce, key_of(slots))


def open_encrypted(data, password=None, ed25519_seed=None):
    """The inner image of an encrypted file, by its password or by a
    recipient's Ed25519 seed."""
    minor, flags, size = header(data)
    assert flags & 0x01
    inner = decrypt(data, minor, size, lambda slots: content_key(slots, password, ed25519_seed))
    _, inner_flags, _ = header(inner)
    if inner_flags & 0x01 or (inner_flags ^ flags) & 0x02:
        raise Refused("inner flags")
    return inner


@pytest.fixture(scope="module")
def sealed(tmp_path_factory):
    """A model signed by alice, encrypted for a password and for bob."""
    folder = tmp_path_factory.mktemp("independent")
    for name in ("alice", "bob"):
        subprocess.run([VORDAC, "keygen", "-n", name, folder / f"{name}.key", folder / f"{name}.pub"], check=True,
                       capture_output=True, env=VORDAC_ENV)
    (folder / "pw").write_bytes(PASSWORD + b"\n")
    (folder / "pw").chmod(0o600)
    (folder / "m.vd").write_text(SOURCE)
    vp.compile_model(folder / "m.vd", folder / "m.bim", password_file=folder / "pw",
                     private_key=folder / "alice.key", public_keys_file=folder / "bob.pub")
    return folder


def seed_of(folder, name):
    return bytes.fromhex((folder / f"{name}.key").read_text().split()[1])


def public_of(folder, name):
    return bytes.fromhex((folder / f"{name}.pub").read_text().split()[1])


@pytest.mark.parametrize("opener", ["password", "recipient"])
def test_an_independent_reader_decrypts_and_verifies(sealed, tmp_path, opener):
    data = (sealed / "m.bim").read_bytes()
    assert header(data)[:2] == (1, 0x03)
    inner = open_encrypted(data, password=PASSWORD) if opener == "password" else \
        open_encrypted(data, ed25519_seed=seed_of(sealed, "bob"))
    assert verify_signed(inner) == public_of(sealed, "alice")
    # The runtime loads what the independent reader found.
    (tmp_path / "inner.bim").write_bytes(inner)
    with vp.load_model(tmp_path / "inner.bim", "require-signature",
                       public_keys_file=sealed / "alice.pub") as model:
        model.run()
        assert model.find_identifier("n") == 42


@pytest.mark.parametrize("at", range(16, 24))
def test_header_bytes_16_to_23_are_associated_data(sealed, at):
    """With the checksum left aside, a changed payload size or checksum is
    refused by the decryption alone."""
    data = (sealed / "m.bim").read_bytes()
    minor, _, size = header(data)
    assert minor == 1
    key = content_key(envelope(data, size)[0], password=PASSWORD)
    assert header(decrypt(data, minor, size, lambda slots: key))[1] == 0x02
    changed = bytearray(data)
    changed[at] ^= 0x01
    with pytest.raises(CryptoError):
        decrypt(bytes(changed), minor, size, lambda slots: key)


def test_the_independent_reader_refuses_what_the_runtime_refuses(sealed, tmp_path, capfd):
    data = bytearray((sealed / "m.bim").read_bytes())
    data[-1] ^= 0x01   # the tag: outside the checksum, inside the authentication
    header(bytes(data))
    with pytest.raises(CryptoError):
        open_encrypted(bytes(data), password=PASSWORD)
    (tmp_path / "bad.bim").write_bytes(data)
    with pytest.raises(RuntimeError):
        vp.load_model(tmp_path / "bad.bim", password_file=sealed / "pw")
    assert "its encrypted content was changed or damaged" in capfd.readouterr().err


def test_the_independent_reader_opens_a_file_of_version_1_0():
    """Files written before the whole header was authenticated follow the
    rule of version 1.0 (16 header bytes of associated data)."""
    folder = pathlib.Path(__file__).with_name("format_v1_0")
    data = (folder / "password.bim").read_bytes()
    assert header(data)[:2] == (0, 0x01)
    inner = open_encrypted(data, password=(folder / "password").read_bytes().rstrip(b"\n"))
    assert header(inner)[1] == 0
    signed = open_encrypted((folder / "signed_for_reader.bim").read_bytes(),
                            ed25519_seed=bytes.fromhex((folder / "reader.key").read_text().split()[1]))
    assert verify_signed(signed) == bytes.fromhex((folder / "signer.pub").read_text().split()[1])
