"""vordac's key commands (keygen, fingerprint, sign, verify) and its
signing and encrypting compile options (-k, -w, -r): exit status, what
they print and the files they make."""

import re
import stat
import subprocess
import zlib

import pytest

import _vordapy as vp
from test_security import SOURCE, VORDAC, VORDAC_ENV, fingerprint_of

FP = r"(?:[0-9a-f]{4}:){7}[0-9a-f]{4}"


def vordac(*args, cwd):
    return subprocess.run([VORDAC, *map(str, args)], cwd=cwd, capture_output=True, text=True, env=VORDAC_ENV,
                          timeout=60)


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    """A folder with the key pairs of alice and bob, a password file, a
    source and its BIM files: plain, signed by alice, encrypted for the
    password, signed by alice and encrypted for alice and bob."""
    folder = tmp_path_factory.mktemp("keys")
    for name in ("alice", "bob"):
        assert vordac("keygen", "-n", name, f"{name}.key", f"{name}.pub", cwd=folder).returncode == 0
    (folder / "team.pub").write_text((folder / "alice.pub").read_text() + (folder / "bob.pub").read_text())
    (folder / "pw").write_text("open sesame\n")
    (folder / "pw").chmod(0o600)
    (folder / "m.vd").write_text(SOURCE)
    for options, target in [([], "plain.bim"), (["-k", "alice.key"], "signed.bim"), (["-w", "pw"], "locked.bim"),
                            (["-k", "alice.key", "-r", "team.pub"], "sealed.bim")]:
        result = vordac(*options, "-o", target, "m.vd", cwd=folder)
        assert result.returncode == 0, result.stderr
    return folder


def flipped(folder, name, position):
    """A copy of a BIM file with one byte changed (position from the end
    when negative) and the header's checksum made to match, so that only
    the signature or the encryption can tell."""
    data = bytearray((folder / name).read_bytes())
    data[position] ^= 0x01
    payload = int.from_bytes(data[16:20], "little")
    # An encrypted file of version 1.1 leaves the content's tag (its last
    # 16 bytes) out of the checksum (docs/security.md).
    checked = payload - 16 if data[10] == 1 and data[12] & 0x01 else payload
    data[20:24] = zlib.crc32(data[24:24 + checked]).to_bytes(4, "little")
    (folder / f"flipped{position}.bim").write_bytes(data)
    return f"flipped{position}.bim"


# (command line, exit status, stdout pattern, stderr pattern); {alice} is
# alice's fingerprint.
CASES = [
    (["fingerprint", "alice.pub"], 0, r"^{alice} alice\n$", r"^$"),
    (["fingerprint", "alice.key"], 0, r"^{alice}\n$", r"^$"),
    (["fingerprint", "team.pub"], 0, r"^{alice} alice\n" + FP + r" bob\n$", r"^$"),
    (["fingerprint", "m.vd"], 1, r"^$", r"^vordac: 'm.vd', line 1: "),
    (["fingerprint"], 64, r"^$", r"^usage: vordac keygen"),
    (["verify", "-p", "alice.pub", "signed.bim"], 0, r"^signed.bim: signature verified, key {alice}\n$", r"^$"),
    (["verify", "-p", "team.pub", "signed.bim"], 0, r"^signed.bim: signature verified, key {alice}\n$", r"^$"),
    (["verify", "-p", "bob.pub", "signed.bim"], 1, r"^$",
     r"^vordac: signed.bim: signed by {alice}, which is not among the keys given\n$"),
    (["verify", "signed.bim"], 1, r"^$", r"which is not among the keys given\n$"),
    (["verify", "-p", "alice.pub", "plain.bim"], 1, r"^$", r"^vordac: plain.bim: not signed\n$"),
    (["verify", "-p", "alice.pub", "-k", "bob.key", "sealed.bim"], 0,
     r"^sealed.bim: signature verified, key {alice} \(encrypted\)\n$", r"^$"),
    (["verify", "-p", "alice.pub", "sealed.bim"], 1, r"^$", r"a password file or a private key file is needed"),
    (["verify", "-w", "pw", "locked.bim"], 1, r"^$", r"^vordac: locked.bim: not signed\n$"),
    (["verify", "-p", "alice.pub", "flip:signed.bim:40"], 1, r"^$", r"signature does not match"),
    (["verify", "-p", "alice.pub", "flip:signed.bim:-1"], 1, r"^$", r"signature does not match"),
    (["verify", "-p", "alice.pub", "-k", "bob.key", "flip:sealed.bim:-2"], 1, r"^$", r"cannot decrypt"),
    (["verify", "-x", "signed.bim"], 64, r"^$", r"^usage: vordac keygen"),
    (["sign", "-k", "bob.key", "locked.bim"], 1, r"^$", r"an encrypted model cannot be signed again"),
    (["sign", "plain.bim"], 64, r"^$", r"^usage: vordac keygen"),
]


@pytest.mark.parametrize("args, status, out, err", CASES, ids=[" ".join(c[0]) for c in CASES])
def test_key_commands(work, args, status, out, err):
    alice = fingerprint_of(work / "alice.pub")
    words = []
    for word in args:
        if word.startswith("flip:"):
            _, name, position = word.split(":")
            word = flipped(work, name, int(position))
        words.append(word)
    result = vordac(*words, cwd=work)
    assert result.returncode == status, result.stderr
    assert re.search(out.replace("{alice}", alice), result.stdout), result.stdout
    assert re.search(err.replace("{alice}", alice), result.stderr), result.stderr


def test_keygen_makes_an_owner_only_secret_file_and_prints_its_fingerprint(tmp_path):
    result = vordac("keygen", "-n", "carol", "c.key", "c.pub", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert stat.S_IMODE((tmp_path / "c.key").stat().st_mode) == 0o600
    assert re.fullmatch(r"vorda-secret-key-1 [0-9a-f]{64}\n?", (tmp_path / "c.key").read_text())
    assert re.fullmatch(r"vorda-public-key-1 [0-9a-f]{64} carol\n", (tmp_path / "c.pub").read_text())
    assert result.stdout == fingerprint_of(tmp_path / "c.pub") + "\n"
    # An existing file is never replaced, the secret one least of all.
    before = (tmp_path / "c.key").read_bytes()
    again = vordac("keygen", "c.key", "d.pub", cwd=tmp_path)
    assert again.returncode == 1 and "cannot create 'c.key'" in again.stderr
    assert (tmp_path / "c.key").read_bytes() == before
    assert vordac("keygen", "only-one", cwd=tmp_path).returncode == 64


def test_sign_then_verify_and_the_fingerprint_is_the_models(work, tmp_path):
    result = vordac("sign", "-k", work / "bob.key", "-o", tmp_path / "by-bob.bim", work / "signed.bim", cwd=tmp_path)
    assert result.returncode == 0 and result.stdout == "", result.stderr
    bob = fingerprint_of(work / "bob.pub")
    printed = vordac("fingerprint", work / "bob.pub", cwd=tmp_path).stdout.split()[0]
    with vp.load_model(tmp_path / "by-bob.bim", "require-signature", public_keys_file=work / "bob.pub") as model:
        assert model.key_fingerprint == printed == bob
        model.run()
        assert model.exec_status == vp.ExecStatus.OK
    with vp.load_model(work / "signed.bim", public_keys_file=work / "alice.pub") as model:
        assert model.key_fingerprint == vordac("fingerprint", work / "alice.key", cwd=tmp_path).stdout.strip()


@pytest.mark.parametrize("options, opened_by, status", [
    (["-k", "alice.key"], {"public_keys_file": "alice.pub"}, 0x06),
    (["-w", "pw"], {"password_file": "pw"}, 0x01),
    (["-r", "team.pub"], {"private_key_file": "bob.key"}, 0x01),
    (["-k", "alice.key", "-w", "pw", "-r", "team.pub"], {"password_file": "pw", "public_keys_file": "alice.pub"}, 0x07),
])
def test_compile_options_sign_and_encrypt(work, tmp_path, options, opened_by, status):
    target = tmp_path / "out.bim"
    result = vordac(*options, "-o", target, "m.vd", cwd=work)
    assert result.returncode == 0, result.stderr
    # The plain model's code (the payload's end: its start holds the time of
    # compiling) shows in a signed file, not in an encrypted one.
    plain_code = (work / "plain.bim").read_bytes()[-48:]
    assert (plain_code in target.read_bytes()) == (status & 0x01 == 0)
    with vp.load_model(target, **{k: work / v for k, v in opened_by.items()}) as model:
        assert model.sec_status.status_code == status


def test_compile_refuses_a_secret_key_others_can_read(work, tmp_path):
    exposed = tmp_path / "open.key"
    exposed.write_text((work / "alice.key").read_text())
    exposed.chmod(0o644)
    result = vordac("-k", exposed, "-o", tmp_path / "out.bim", work / "m.vd", cwd=tmp_path)
    assert result.returncode == 3
    assert "is accessible by others (mode 0644)" in result.stderr
    assert exposed.read_text().split()[1] not in result.stderr + result.stdout
    assert not (tmp_path / "out.bim").exists()
