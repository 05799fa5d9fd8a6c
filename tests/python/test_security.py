"""Signed and encrypted models through the module: compile_model with a
private key, a password file or recipients, load_model with keys and flags,
SecurityStatus and key_fingerprint, and messages that hold no secret."""

import ctypes
import hashlib
import os
import subprocess

import pytest

import _vordapy as vp

SOURCE = "public n: integer;\nn := 41 + 1;\nwriteln(n);\n"
# The build tree's vordac: the library folder lies in build/python.
VORDAC = next(os.path.join(d, "kval", "vordac") for d in
              (os.path.dirname(vp.library_path), os.path.dirname(os.path.dirname(vp.library_path)))
              if os.path.exists(os.path.join(d, "kval", "vordac")))
NOT_LOADED = "^KVALloadmod: model object not loaded.$"
# The environment for vordac: a runtime preloaded into the interpreter (the
# sanitizer build's, for one) is not for a program that links its own.
VORDAC_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


@pytest.fixture
def keys(tmp_path):
    """keys(name) -> (secret key file, public key file), made by vordac keygen."""

    def make(name):
        secret, public = tmp_path / f"{name}.key", tmp_path / f"{name}.pub"
        subprocess.run([VORDAC, "keygen", "-n", name, secret, public], check=True, capture_output=True,
                       env=VORDAC_ENV)
        return secret, public

    return make


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "m.vd"
    path.write_text(SOURCE)
    return path


@pytest.fixture
def password(tmp_path):
    path = tmp_path / "pw"
    path.write_text("open sesame\n")
    path.chmod(0o600)
    return path


@pytest.fixture
def trusted_keys():
    """Sets the runtime's trusted keys (KVALsettrustedkeys) for one test."""
    lib = ctypes.CDLL(os.path.join(vp.library_path, "libkval_rt.so"))
    lib.KVALsettrustedkeys.argtypes = [ctypes.c_char_p]
    yield lambda text: lib.KVALsettrustedkeys(None if text is None else text.encode())
    lib.KVALsettrustedkeys(None)


def fingerprint_of(public_file):
    """BLAKE2b-128 of the key bytes in groups of four hex digits."""
    digest = hashlib.blake2b(bytes.fromhex(public_file.read_text().split()[1]), digest_size=16).hexdigest()
    return ":".join(digest[i:i + 4] for i in range(0, 32, 4))


def status_of(model):
    s = model.sec_status
    return s.status_code, s.is_signed, s.is_encrypted, s.is_signature_checked, s.is_signature_verified


def test_signed_model_verifies_with_its_key_and_runs(tmp_path, source, keys):
    secret, public = keys("alice")
    target = tmp_path / "m.bim"
    vp.compile_model(source, target, private_key=secret)
    with vp.load_model(target, public_keys_file=public) as model:
        assert status_of(model) == (0x06, True, False, True, True)
        assert model.key_fingerprint == fingerprint_of(public)
        model.run()
        assert model.exec_status == vp.ExecStatus.OK


@pytest.mark.parametrize("given", ["none", "other key"])
def test_signature_from_an_untrusted_key_is_checked_without_success(tmp_path, source, keys, given):
    secret, public = keys("alice")
    _, other = keys("bob")
    target = tmp_path / "m.bim"
    vp.compile_model(source, target, private_key=secret)
    extra = {} if given == "none" else {"public_keys_file": other}
    with vp.load_model(target, **extra) as model:
        assert status_of(model) == (0x0A, True, False, True, False)
        assert model.key_fingerprint == fingerprint_of(public)
    with pytest.raises(RuntimeError, match=NOT_LOADED):
        vp.load_model(target, "require-signature", **extra)


# A changed byte of the signature, or of the signer's key before it, with
# no public keys to verify against: the signature is still checked, and
# the file refused.
@pytest.mark.parametrize("position", [-1, -64, -65, -96], ids=lambda p: f"byte {p}")
def test_a_changed_signed_model_is_refused_without_public_keys(tmp_path, source, keys, capsys, position):
    secret, _ = keys("alice")
    target = tmp_path / "m.bim"
    vp.compile_model(source, target, private_key=secret)
    data = bytearray(target.read_bytes())
    data[position] ^= 0x01
    target.write_bytes(data)
    capsys.readouterr()
    for flags in ({}, {"flags": ""}):
        with pytest.raises(RuntimeError, match=NOT_LOADED):
            vp.load_model(target, **flags)
    assert "the signature does not match the content" in capsys.readouterr().err


def test_trusted_keys_setting_verifies(tmp_path, source, keys, trusted_keys):
    secret, public = keys("alice")
    target = tmp_path / "m.bim"
    vp.compile_model(source, target, private_key=secret.read_text())  # the key's text itself
    assert trusted_keys(public.read_text()) == 0
    with vp.load_model(target, "require-signature") as model:
        assert model.sec_status.is_signature_verified
    assert trusted_keys(None) == 0
    with pytest.raises(RuntimeError, match=NOT_LOADED):
        vp.load_model(target, "require-signature")


def test_unsigned_model_is_refused_when_a_signature_is_required(compile_source):
    target = compile_source(SOURCE)
    with vp.load_model(target, "") as model:
        assert status_of(model) == (0, False, False, False, False)
        assert model.key_fingerprint is None
    with pytest.raises(RuntimeError, match=NOT_LOADED):
        vp.load_model(target, "require-signature")


@pytest.mark.parametrize("which", ["private key", "password"])
def test_secret_files_others_can_read_are_refused_without_their_content(
        tmp_path, source, keys, password, capsys, which):
    secret, _ = keys("alice")
    exposed = secret if which == "private key" else password
    exposed.chmod(0o644)
    args = {"private_key": str(secret)} if which == "private key" else {"password_file": password}
    with pytest.raises(RuntimeError, match="^Error writing the output file$"):
        vp.compile_model(source, tmp_path / "m.bim", **args)
    err = capsys.readouterr().err
    assert "is accessible by others (mode 0644)" in err
    assert exposed.read_text().split()[-1] not in err
    assert not (tmp_path / "m.bim").exists()


def test_password_encrypted_model(tmp_path, source, password, capsys):
    target = tmp_path / "m.bim"
    vp.compile_model(source, target, password_file=password)
    assert b"writeln" not in target.read_bytes()  # no plaintext of the program
    vp.compile_model(source, tmp_path / "plain.bim")
    plain_code = (tmp_path / "plain.bim").read_bytes()[-48:]   # the program's code, at the payload's end
    assert plain_code not in target.read_bytes()
    with vp.load_model(target, password_file=password) as model:
        assert status_of(model) == (0x01, False, True, False, False)
        assert model.key_fingerprint is None
    wrong = tmp_path / "wrong"
    wrong.write_text("open sesamE\n")
    wrong.chmod(0o600)
    capsys.readouterr()
    for given in ({"password_file": wrong}, {"flags": ""}):
        with pytest.raises(RuntimeError, match=NOT_LOADED):
            vp.load_model(target, **given)
    err = capsys.readouterr().err
    assert "wrong password or private key" in err
    assert "a password file or a private key file is needed" in err
    assert "sesam" not in err


def test_two_recipients_open_and_a_third_cannot(tmp_path, source, keys, capsys):
    (a, a_pub), (b, b_pub), (c, _) = keys("a"), keys("b"), keys("c")
    recipients = tmp_path / "team.pub"
    recipients.write_text("# the team\n" + a_pub.read_text() + b_pub.read_text())
    target = tmp_path / "m.bim"
    vp.compile_model(source, target, private_key=a, public_keys_file=recipients)
    for secret in (a, b):
        with vp.load_model(target, private_key_file=secret, public_keys_file=a_pub) as model:
            assert status_of(model) == (0x07, True, True, True, True)
            assert model.key_fingerprint == fingerprint_of(a_pub)
    with pytest.raises(RuntimeError, match=NOT_LOADED):
        vp.load_model(target, private_key_file=c)
    assert "wrong password or private key" in capsys.readouterr().err


def test_unknown_load_flag_is_refused(compile_source, capsys):
    with pytest.raises(RuntimeError, match=NOT_LOADED):
        vp.load_model(compile_source(SOURCE), "require-magic")
    assert "unknown load flags 'require-magic'" in capsys.readouterr().err


@pytest.fixture
def package_trusted_keys():
    """The package's trusted keys setting, cleared after the test."""
    import vordapy

    yield vordapy
    vordapy.set_trusted_keys(None)


@pytest.mark.parametrize("form", ["text", "file name", "path", "files and lines"])
def test_package_trusted_keys_verify_and_clearing_them_refuses(tmp_path, source, keys, package_trusted_keys,
                                                                form):
    package = package_trusted_keys
    secret, public = keys("alice")
    _, other = keys("bob")
    target = tmp_path / "m.bim"
    vp.compile_model(source, target, private_key=secret)
    given = {"text": public.read_text(), "file name": str(public), "path": public,
             "files and lines": [other, public.read_text().strip()]}[form]
    package.set_trusted_keys(given)
    assert public.read_text().split()[1] in package.trusted_keys()
    with vp.load_model(target, "require-signature") as model:
        assert status_of(model) == (0x06, True, False, True, True)
        assert model.key_fingerprint == fingerprint_of(public)
    package.set_trusted_keys(None)
    assert package.trusted_keys() is None
    with pytest.raises(RuntimeError, match=NOT_LOADED):
        vp.load_model(target, "require-signature")


def test_package_trusted_keys_refuse_a_text_that_is_no_key_list(keys, package_trusted_keys):
    package = package_trusted_keys
    _, public = keys("alice")
    package.set_trusted_keys(public)
    with pytest.raises(ValueError, match="^trusted keys, .*line 2"):
        package.set_trusted_keys(public.read_text() + "vorda-public-key-1 00ff\n")
    assert package.trusted_keys() == public.read_text()   # the list before stays in force
    # A NUL would end the list early for the runtime: the keys after it would be lost.
    _, other = keys("bob")
    (public.parent / "nul.pub").write_text(public.read_text() + "\0" + other.read_text())
    for given in (public.read_text() + "\0" + other.read_text(), public.parent / "nul.pub"):
        with pytest.raises(ValueError, match="^trusted keys, a text that holds a NUL character$"):
            package.set_trusted_keys(given)
    assert package.trusted_keys() == public.read_text()
    with pytest.raises(FileNotFoundError):
        package.set_trusted_keys("no such file.pub")
    with pytest.raises(TypeError):
        package.set_trusted_keys(42)
