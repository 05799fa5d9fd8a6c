"""Files made by an earlier build, kept in known_answers/ beside this file
with their keys and password, must open to what they held: a model sealed
with a password, one signed by alice, one signed by alice and sealed for
alice and bob, and a binary data file. Every other test seals and opens
with one build, so a change of a format constant, of the key derivation's
work factor or of what a signature covers would pass them all; files that
users keep would stop opening. make_known_answers.py made these files; it
is for a deliberate change of a format, never for a failing test."""

import pathlib
import shutil

import pytest

import _vordapy as vp

FOLDER = pathlib.Path(__file__).with_name("known_answers")

# The model of every BIM file here, and what its run gives.
SOURCE = """\
param FACTOR = 1.5;
public n: integer;
public r: real;
n := 41 + 1;
r := FACTOR * n;
init to "vordapy:" n, r end
"""
OUTPUT = {"n": 42, "r": 63.0}
ALICE = "9d58:5dc4:b713:1979:bb5c:17bd:6be1:a418"  # the fingerprint of alice.pub

# The binary data file's entries, as written and as read back.
DATA = {
    "small": 7,
    "negative long": -(2**40) - 3,
    "real": 0.1,
    "negative zero": -0.0,
    "flag": True,
    "long text": "vorda " * 8,
    "set": {3, 5, 8},
    "list": [1, 2.5, "x"],
    "gaps": {1: "a", 2: "b", 5: "c"},
    "pairs": {("p", 1): 1.0, ("q", 2): 2.0},
}
DATA_READ = dict(DATA, list={1: 1, 2: 2.5, 3: "x"})


@pytest.fixture
def secrets(tmp_path):
    """The folder's key and password files, copied where only their owner
    reads them (the runtime refuses secret files that others can read)."""
    for name in ("alice.key", "bob.key", "password"):
        shutil.copy(FOLDER / name, tmp_path / name)
        (tmp_path / name).chmod(0o600)
    return tmp_path


# (file, load arguments by file name, security status word, signer)
MODELS = {
    "sealed with a password": ("sealed.bim", {"password_file": "password"}, 0x01, None),
    "signed": ("signed.bim", {"public_keys_file": "alice.pub"}, 0x06, ALICE),
    "signed, sealed for alice": ("team.bim", {"private_key_file": "alice.key", "public_keys_file": "alice.pub"},
                                 0x07, ALICE),
    "signed, sealed for bob": ("team.bim", {"private_key_file": "bob.key", "public_keys_file": "alice.pub"},
                               0x07, ALICE),
}


@pytest.mark.parametrize("case", MODELS.values(), ids=MODELS.keys())
def test_a_stored_model_opens_verifies_and_runs(secrets, case):
    name, arguments, status, signer = case
    where = {key: (secrets if value.endswith((".key", "password")) else FOLDER) / value
             for key, value in arguments.items()}
    with vp.load_model(FOLDER / name, **where) as model:
        assert (model.sec_status.status_code, model.key_fingerprint) == (status, signer)
        assert model.run() == OUTPUT
        assert model.exec_status is vp.ExecStatus.OK


def test_a_stored_binary_data_file_reads_and_writes_alike():
    stored = (FOLDER / "data.bin").read_bytes()
    assert vp.read_binary(FOLDER / "data.bin") == DATA_READ
    assert vp.to_binary(DATA) == stored
