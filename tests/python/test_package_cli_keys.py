"""The package's vordac command with keys: the key commands handed to the
runtime's tool, compiling signed or encrypted models (-k, -w, -r) and
running them with the load options, protected secret keys with their
passphrase from -P or the terminal; and vp.compile / vp.load with the
same security arguments."""

import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import vordapy as vp
from vordapy._cli import KEY_TOOL, main

SOURCE = 'public n: integer;\nn := 6 * 7;\ninit to "vordapy:" n end\n'
PASSPHRASE = "tr0ub4dor and 3"
# The interpreter's environment as it started (the sanitizer build preloads
# its runtime here), for the commands run in an interpreter of their own.
INTERPRETER_ENV = dict(os.environ)


@pytest.fixture(autouse=True)
def tool_without_preloads(monkeypatch):
    # A runtime preloaded into the interpreter (the sanitizer build's) is not
    # for the key tool, which links its own.
    monkeypatch.delenv("LD_PRELOAD", raising=False)


@pytest.fixture
def files(tmp_path):
    (tmp_path / "m.vd").write_text(SOURCE)
    password = tmp_path / "pw"
    password.write_text("correct horse\n")
    password.chmod(0o600)
    return tmp_path


def keygen(folder, name, capfd):
    secret, public = folder / f"{name}.key", folder / f"{name}.pub"
    assert main(["keygen", "-n", name, str(secret), str(public)]) == 0
    capfd.readouterr()
    return secret, public


def test_the_key_tool_is_installed_beside_the_package():
    assert KEY_TOOL.is_file() and KEY_TOOL.parent == Path(vp.__file__).parent


def test_keygen_and_fingerprint_go_through_the_tool_and_match_the_signed_model(files, capfd):
    secret, public = keygen(files, "ann", capfd)
    assert stat.S_IMODE(secret.stat().st_mode) == 0o600
    assert main(["fingerprint", str(public)]) == 0
    printed = capfd.readouterr().out.split()
    assert main(["-k", str(secret), str(files / "m.vd")]) == 0
    with vp.load(files / "m.bim", public_keys_file=public) as model:
        assert model.key_fingerprint in printed
        assert model.sec_status.is_signed and model.sec_status.is_signature_verified


def test_sign_and_verify_commands_report_a_flipped_byte(files, capfd):
    secret, public = keygen(files, "ann", capfd)
    assert main([str(files / "m.vd")]) == 0
    bim = files / "m.bim"
    assert main(["sign", "-k", str(secret), str(bim)]) == 0
    assert main(["verify", "-p", str(public), str(bim)]) == 0
    data = bytearray(bim.read_bytes())
    data[len(data) // 2] ^= 0x40
    bim.write_bytes(bytes(data))
    assert main(["verify", "-p", str(public), str(bim)]) != 0
    capfd.readouterr()


@pytest.mark.parametrize("protect, open_with", [
    ("password", "--password-file"),
    ("recipients", "--key"),
])
def test_encrypted_models_run_only_with_the_right_secret(files, capfd, protect, open_with):
    secret, public = keygen(files, "bob", capfd)
    password = files / "pw"
    option = ["-w", str(password)] if protect == "password" else ["-r", str(public)]
    assert main([*option, str(files / "m.vd")]) == 0
    bim = str(files / "m.bim")
    assert main(["run", bim]) == 1
    refused = capfd.readouterr().err
    assert "vordac:" in refused and "correct horse" not in refused
    opener = str(password if protect == "password" else secret)
    assert main(["run", bim, open_with, opener]) == 0
    assert capfd.readouterr().out == "n = 42\n"


def test_require_signature_refuses_an_unsigned_model_and_runs_a_signed_one(files, capfd):
    secret, public = keygen(files, "ann", capfd)
    assert main([str(files / "m.vd")]) == 0
    bim = str(files / "m.bim")
    assert main(["run", bim, "--flags", "require-signature", "--public-keys", str(public)]) == 1
    capfd.readouterr()
    assert main(["-k", str(secret), str(files / "m.vd")]) == 0
    assert main(["run", bim, "--flags", "require-signature", "--public-keys", str(public)]) == 0
    assert capfd.readouterr().out == "n = 42\n"


def test_package_compile_and_load_take_the_security_arguments(files, capfd):
    secret, public = keygen(files, "ann", capfd)
    bim = vp.compile(files / "m.vd", files / "s.bim", private_key=str(secret), password_file=files / "pw")
    with pytest.raises(RuntimeError):
        vp.load(bim)
    with vp.load(bim, password_file=files / "pw", public_keys_file=public,
                 flags="require-signature") as model:
        assert model.sec_status.is_encrypted and model.sec_status.is_signature_verified
        assert vp.run(model)["n"] == 42


@pytest.mark.parametrize("argv,first_line", [
    (["help"], "usage: vordac [-o OUTPUT]"),
    (["--help"], "usage: vordac [-o OUTPUT]"),
    (["--version"], f"vordac ({vp.version}, BIM format {vp.bim_version})"),
])
def test_the_key_tool_itself_helps_and_tells_its_version(argv, first_line):
    done = subprocess.run([str(KEY_TOOL), *argv], capture_output=True, text=True, timeout=30)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines()[0].startswith(first_line)


def owner_only(path, text):
    path.write_text(text)
    path.chmod(0o600)
    return path


@pytest.fixture
def protected(files, capfd):
    """(protected secret key file, public key file, passphrase file) of carol."""
    phrase = owner_only(files / "phrase", PASSPHRASE + "\n")
    secret, public = files / "carol.key", files / "carol.pub"
    assert main(["keygen", "--protect", "-P", str(phrase), "-n", "carol", str(secret), str(public)]) == 0
    capfd.readouterr()
    return secret, public, phrase


@pytest.fixture
def no_passphrase_setting():
    assert vp.key_passphrase_file() is None
    yield
    vp.set_key_passphrase_file(None)


@pytest.mark.parametrize("option", ["-P", "--passphrase-file"])
def test_compile_and_run_take_the_passphrase_of_a_protected_key(files, protected, capfd, no_passphrase_setting,
                                                                option):
    secret, public, phrase = protected
    bim = str(files / "m.bim")
    assert main(["-k", str(secret), option, str(phrase), "-r", str(public), str(files / "m.vd")]) == 0
    assert vp.key_passphrase_file() is None  # the command's passphrase file was its own
    assert main(["run", bim, "--key", str(secret), option, str(phrase), "--public-keys", str(public),
                 "--flags", "require-signature"]) == 0
    assert capfd.readouterr().out == "n = 42\n"


def test_package_compile_and_load_open_a_protected_key_with_the_passphrase_setting(files, protected,
                                                                                  no_passphrase_setting):
    secret, public, phrase = protected
    with pytest.raises(vp.CompileError, match="private_key: the secret key is protected by a passphrase"):
        vp.compile(files / "m.vd", files / "m.bim", private_key=secret)
    vp.set_key_passphrase_file(phrase)
    bim = vp.compile(files / "m.vd", files / "m.bim", private_key=secret, public_keys_file=public)
    with vp.load(bim, private_key_file=secret, public_keys_file=public, flags="require-signature") as model:
        assert model.sec_status.status_code == 0x07
        assert vp.run(model)["n"] == 42
    vp.set_key_passphrase_file(None)
    with pytest.raises(RuntimeError, match="private_key_file: the secret key is protected by a passphrase"):
        vp.load(bim, private_key_file=secret)


@pytest.mark.parametrize("given", ["wrong", "none"])
def test_compile_and_run_refuse_a_wrong_or_missing_passphrase(files, protected, capfd, no_passphrase_setting, given):
    secret, public, _ = protected
    wrong = ["-P", str(owner_only(files / "wrong", PASSPHRASE.upper()))] if given == "wrong" else []
    source = str(files / "m.vd")
    assert main(["-k", str(secret), *wrong, source]) == 3
    assert not (files / "m.bim").exists()
    assert main(["-r", str(public), source]) == 0
    assert main(["run", str(files / "m.bim"), "--key", str(secret), *wrong]) == 1
    captured = capfd.readouterr()
    expected = {"wrong": "wrong passphrase for the protected secret key",
                "none": "the input is no terminal to ask on: give -P PASSPHRASE_FILE"}[given]
    assert captured.err.count(expected) == 2, captured.err
    assert captured.out == ""
    assert "r0ub4" not in captured.err.lower()


# Answers the questions of a command on a terminal of its own.
ON_TERMINAL = str(Path(__file__).with_name("on_terminal.py"))


@pytest.mark.parametrize("command", ["compile", "run"])
def test_without_a_passphrase_file_the_terminal_is_asked(files, protected, capfd, command):
    secret, public, _ = protected
    if command == "compile":
        argv = ["-k", "carol.key", "m.vd"]
    else:
        assert main(["-r", str(public), str(files / "m.vd")]) == 0
        argv = ["run", "m.bim", "--key", "carol.key"]
    result = subprocess.run([sys.executable, ON_TERMINAL, str(files), PASSPHRASE, "1", sys.executable, "-m", "vordapy",
                             *argv], capture_output=True, text=True, env=INTERPRETER_ENV, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "passphrase of the secret key: " in result.stdout
    assert "r0ub4" not in result.stdout  # no echo
    if command == "run":
        assert "n = 42" in result.stdout
    else:
        with vp.load(files / "m.bim", public_keys_file=public) as model:
            assert model.sec_status.is_signature_verified
