"""Secret keys at rest and key names: passphrase-protected secret key files
(vordac keygen --protect) accepted wherever a key file is, and key names
that cannot spoof what the key commands print."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

import _vordapy as vp
import vordapy
from test_security import SOURCE, VORDAC, VORDAC_ENV, fingerprint_of

PASSPHRASE = "correct horse battery staple"


def vordac(*args, cwd, **options):
    return subprocess.run([VORDAC, *map(str, args)], cwd=cwd, capture_output=True, text=True, env=VORDAC_ENV,
                          timeout=60, **options)


def owner_only(path, text):
    path.write_text(text)
    path.chmod(0o600)
    return path


@pytest.fixture
def phrase(tmp_path):
    return owner_only(tmp_path / "phrase", PASSPHRASE + "\n")


@pytest.fixture
def protected(tmp_path, phrase):
    """(protected secret key file, public key file) of carol."""
    result = vordac("keygen", "--protect", "-P", phrase, "-n", "carol", "carol.key", "carol.pub", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == fingerprint_of(tmp_path / "carol.pub") + "\n"
    return tmp_path / "carol.key", tmp_path / "carol.pub"


@pytest.fixture
def passphrase_setting():
    yield vordapy.set_key_passphrase_file
    vordapy.set_key_passphrase_file(None)


def test_a_protected_key_file_holds_no_seed_and_is_owner_only(protected):
    secret, _ = protected
    text = secret.read_text()
    assert re.fullmatch(r"vorda-protected-key-1 argon2id 3 67108864 [0-9a-f]{32} [0-9a-f]{48} [0-9a-f]{96}\n", text)
    assert oct(secret.stat().st_mode & 0o777) == "0o600"


def test_protected_keys_sign_and_open_wherever_a_key_file_is(tmp_path, protected, phrase, passphrase_setting):
    secret, public = protected
    source = tmp_path / "m.vd"
    source.write_text(SOURCE)
    target = tmp_path / "m.bim"
    passphrase_setting(phrase)
    assert vordapy.key_passphrase_file() == str(phrase)
    vp.compile_model(source, target, private_key=secret, public_keys_file=public)
    with vp.load_model(target, "require-signature", private_key_file=secret, public_keys_file=public) as model:
        assert model.sec_status.status_code == 0x07
        assert model.key_fingerprint == fingerprint_of(public)
    # The key's text itself, and the key commands with -P.
    vp.compile_model(source, tmp_path / "t.bim", private_key=secret.read_text())
    assert vordac("fingerprint", "-P", phrase, secret, cwd=tmp_path).stdout == fingerprint_of(public) + "\n"
    result = vordac("verify", "-p", public, "-k", secret, "-P", phrase, target, cwd=tmp_path)
    assert result.returncode == 0 and "signature verified" in result.stdout, result.stderr
    result = vordac("sign", "-k", secret, "-P", phrase, "-o", tmp_path / "s.bim", tmp_path / "t.bim", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    result = vordac("-k", secret, "--passphrase-file", phrase, "-o", tmp_path / "c.bim", source, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    with vp.load_model(tmp_path / "c.bim", public_keys_file=public) as model:
        assert model.sec_status.is_signature_verified


def test_plain_key_files_keep_working_with_a_passphrase_set(tmp_path, phrase, passphrase_setting):
    assert vordac("keygen", "plain.key", "plain.pub", cwd=tmp_path).returncode == 0
    source = tmp_path / "m.vd"
    source.write_text(SOURCE)
    passphrase_setting(phrase)
    vp.compile_model(source, tmp_path / "m.bim", private_key=tmp_path / "plain.key")
    with vp.load_model(tmp_path / "m.bim", public_keys_file=tmp_path / "plain.pub") as model:
        assert model.sec_status.is_signature_verified


@pytest.mark.parametrize("given", ["wrong", "none", "exposed"])
def test_a_wrong_or_missing_passphrase_is_refused(tmp_path, protected, passphrase_setting, capfd, given):
    secret, _ = protected
    source = tmp_path / "m.vd"
    source.write_text(SOURCE)
    if given == "wrong":
        passphrase_setting(owner_only(tmp_path / "wrong", PASSPHRASE.upper()))
    elif given == "exposed":
        exposed = tmp_path / "exposed"
        exposed.write_text(PASSPHRASE)
        exposed.chmod(0o644)
        passphrase_setting(exposed)
    with pytest.raises(RuntimeError):
        vp.compile_model(source, tmp_path / "m.bim", private_key=secret)
    err = capfd.readouterr().err
    expected = {"wrong": "private_key: wrong passphrase for the protected secret key",
                "none": "private_key: the secret key is protected by a passphrase",
                "exposed": "the key passphrase file is accessible by others (mode 0644)"}[given]
    assert expected in err
    assert "horse" not in err.lower()
    assert not (tmp_path / "m.bim").exists()


@pytest.mark.parametrize("ops, mem", [(17, 67108864), (3, 268435456 + 1), (0, 67108864), (3, 1024)])
def test_argon2id_limits_above_the_caps_are_refused(tmp_path, protected, phrase, passphrase_setting, capfd, ops,
                                                    mem):
    secret, _ = protected
    words = secret.read_text().split()
    words[2], words[3] = str(ops), str(mem)
    tampered = owner_only(tmp_path / "tampered.key", " ".join(words) + "\n")
    passphrase_setting(phrase)
    source = tmp_path / "m.vd"
    source.write_text(SOURCE)
    with pytest.raises(RuntimeError):
        vp.compile_model(source, tmp_path / "m.bim", private_key=tampered)
    assert "asks for Argon2id limits outside those allowed" in capfd.readouterr().err


# Answers the questions of a command on a terminal of its own.
ON_TERMINAL = str(Path(__file__).with_name("on_terminal.py"))


def test_keygen_protect_asks_twice_on_the_terminal(tmp_path):
    """Without -P the passphrase is asked on the terminal, twice, not echoed."""
    result = subprocess.run([sys.executable, ON_TERMINAL, str(tmp_path), PASSPHRASE, "2", VORDAC, "keygen", "--protect",
                             "t.key", "t.pub"], capture_output=True, text=True, env=VORDAC_ENV, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "the same passphrase again" in result.stdout
    assert PASSPHRASE not in result.stdout  # no echo
    assert (tmp_path / "t.key").read_text().startswith("vorda-protected-key-1 argon2id ")
    owner_only(tmp_path / "p", PASSPHRASE)
    assert vordac("fingerprint", "-P", "p", "t.key", cwd=tmp_path).stdout == fingerprint_of(tmp_path / "t.pub") + "\n"


# ---- key names ---------------------------------------------------------------

CONTROLS = [c for c in range(0x20) if c != 0] + [0x7F, "\u009b"]


@pytest.mark.parametrize("control", CONTROLS, ids=[repr(c) for c in CONTROLS])
def test_keygen_refuses_names_with_control_characters(tmp_path, control):
    character = control if isinstance(control, str) else chr(control)
    result = vordac("keygen", "-n", f"m{character}vorda-public-key-1 {'0' * 64} evil", "k.key", "k.pub", cwd=tmp_path)
    assert result.returncode == 1
    assert "the key's name must not hold control characters" in result.stderr
    assert not (tmp_path / "k.key").exists() and not (tmp_path / "k.pub").exists()


@pytest.mark.parametrize("control", CONTROLS, ids=[repr(c) for c in CONTROLS])
def test_names_with_control_characters_are_refused_when_read(tmp_path, control, capfd):
    character = control if isinstance(control, str) else chr(control)
    assert vordac("keygen", "-n", "m", "k.key", "k.pub", cwd=tmp_path).returncode == 0
    line = (tmp_path / "k.pub").read_text().rstrip("\n")
    (tmp_path / "spoof.pub").write_text(f"{line}{character}x\n", encoding="utf-8")
    result = vordac("fingerprint", "spoof.pub", cwd=tmp_path)
    if control == 0x0A:  # a line break: the rest is a line of its own, no key line
        assert result.returncode == 1 and "line 2: expected vorda-public-key-1" in result.stderr
        return
    assert result.returncode == 1, result.stdout
    assert "line 1: the key's name holds a control character" in result.stderr
    assert result.stdout == ""
    source = tmp_path / "m.vd"
    source.write_text(SOURCE)
    with pytest.raises(RuntimeError):
        vp.compile_model(source, tmp_path / "m.bim", public_keys_file=tmp_path / "spoof.pub")
    assert "public_keys_file, line 1: the key's name holds a control character" in capfd.readouterr().err


@pytest.mark.parametrize("stray", [b"\x9b2J", b"\x85", b"\xff", b"\xc0\x8a"], ids=repr)
def test_names_that_are_not_utf8_are_refused(tmp_path, stray):
    """A lone byte 9B is CSI on a terminal of 8-bit characters."""
    assert vordac("keygen", "-n", "m", "k.key", "k.pub", cwd=tmp_path).returncode == 0
    line = (tmp_path / "k.pub").read_bytes().rstrip(b"\n")
    (tmp_path / "spoof.pub").write_bytes(line + stray + b"\n")
    result = subprocess.run([VORDAC, "fingerprint", "spoof.pub"], cwd=tmp_path, capture_output=True, env=VORDAC_ENV,
                            timeout=60)
    assert result.returncode == 1 and result.stdout == b""
    assert b"line 1: the key's name is not UTF-8 text" in result.stderr


def test_fingerprint_prints_names_escaped(tmp_path):
    assert vordac("keygen", "-n", "a\\b", "k.key", "k.pub", cwd=tmp_path).returncode == 0
    result = vordac("fingerprint", "k.pub", cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout == fingerprint_of(tmp_path / "k.pub") + " a\\x5cb\n"


def test_without_a_terminal_the_passphrase_is_a_line_of_the_input(tmp_path):
    result = vordac("keygen", "--protect", "s.key", "s.pub", cwd=tmp_path, input=f"{PASSPHRASE}\n{PASSPHRASE}\n",
                    start_new_session=True)
    assert result.returncode == 0, result.stderr
    owner_only(tmp_path / "p", PASSPHRASE)
    printed = vordac("fingerprint", "--passphrase-file", "p", "s.key", cwd=tmp_path)
    assert printed.stdout == fingerprint_of(tmp_path / "s.pub") + "\n", printed.stderr
    asked = vordac("fingerprint", "s.key", cwd=tmp_path, input=PASSPHRASE + "\n", start_new_session=True)
    assert asked.stdout == printed.stdout, asked.stderr
    wrong = vordac("fingerprint", "s.key", cwd=tmp_path, input="not it\n", start_new_session=True)
    assert wrong.returncode == 1 and "wrong passphrase" in wrong.stderr
    differ = vordac("keygen", "--protect", "t.key", "t.pub", cwd=tmp_path, input="one\ntwo\n", start_new_session=True)
    assert differ.returncode == 1 and "the two passphrases differ" in differ.stderr
    assert not (tmp_path / "t.key").exists()
