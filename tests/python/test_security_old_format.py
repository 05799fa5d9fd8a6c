"""Encrypted models written before the whole header was authenticated
(format 1.0) still open. The files in format_v1_0/ were made by vordac of
that format and are kept as they were written; their keys and password
lie beside them."""

import shutil
import stat

import pytest

import _vordapy as vp

FOLDER = __import__("pathlib").Path(__file__).with_name("format_v1_0")
SECRETS = ("password", "signer.key", "reader.key")


@pytest.fixture
def old(tmp_path):
    """A copy of the folder with the secret files made owner-only (git keeps no modes)."""
    copy = tmp_path / "old"
    shutil.copytree(FOLDER, copy)
    for name in SECRETS:
        (copy / name).chmod(stat.S_IRUSR | stat.S_IWUSR)
    return copy


@pytest.mark.parametrize("name", ["password.bim", "signed_for_reader.bim"])
def test_files_are_of_the_old_format(name):
    header = (FOLDER / name).read_bytes()[:16]
    assert header[:8] == b"\x89VBIM\r\n\x1a"
    assert header[8:12] == b"\x01\x00\x00\x00"   # format 1.0
    assert header[12] & 0x01                      # encrypted


def test_old_password_file_opens_and_runs(old):
    with vp.load_model(old / "password.bim", password_file=old / "password") as model:
        assert model.sec_status.status_code == 0x01
        model.run()
        assert model.exec_status == vp.ExecStatus.OK
        assert model.find_identifier("n") == 42


def test_old_signed_file_for_a_recipient_opens_and_verifies(old):
    with vp.load_model(old / "signed_for_reader.bim", "require-signature,require-encryption",
                       private_key_file=old / "reader.key", public_keys_file=old / "signer.pub") as model:
        assert model.sec_status.status_code == 0x07
        assert model.key_fingerprint == "6c47:4b5d:879d:fcc3:b019:23cc:2b45:b098"
        model.run()
        assert model.find_identifier("n") == 42


def test_old_file_with_a_wrong_password_is_refused(old, tmp_path, capfd):
    wrong = tmp_path / "wrong"
    wrong.write_text("old formaT\n")
    wrong.chmod(0o600)
    with pytest.raises(RuntimeError, match="^KVALloadmod: model object not loaded.$"):
        vp.load_model(old / "password.bim", password_file=wrong)
    assert "wrong password or private key" in capfd.readouterr().err
