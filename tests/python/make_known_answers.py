"""Makes the files of known_answers/ (test_known_answers.py) with the build
in use: key pairs of alice and bob, a password file, three BIM files of the
test's SOURCE and the binary data file of its DATA. Only for a deliberate
change of a format: the files exist to stay as they are. keygen prints
the fingerprints; alice's is ALICE of the test.

    tools/dev python tests/python/make_known_answers.py
"""

import os
import pathlib
import subprocess

import _vordapy as vp

from test_known_answers import DATA, FOLDER, SOURCE
from test_security import VORDAC, VORDAC_ENV


def vordac(*args):
    subprocess.run([VORDAC, *args], cwd=FOLDER, check=True, env=VORDAC_ENV)


def main():
    FOLDER.mkdir(exist_ok=True)
    for name in ("alice", "bob"):
        for suffix in (".key", ".pub"):
            (FOLDER / (name + suffix)).unlink(missing_ok=True)
        vordac("keygen", "-n", name, f"{name}.key", f"{name}.pub")
    password = FOLDER / "password"
    password.write_text("open sesame\n")
    password.chmod(0o600)
    (FOLDER / "team.pub").write_text((FOLDER / "alice.pub").read_text() + (FOLDER / "bob.pub").read_text())
    source = FOLDER / "model.vd"
    source.write_text(SOURCE)
    vordac("-w", "password", "-o", "sealed.bim", "model.vd")
    vordac("-k", "alice.key", "-o", "signed.bim", "model.vd")
    vordac("-k", "alice.key", "-r", "team.pub", "-o", "team.bim", "model.vd")
    os.remove(source)
    vp.write_binary(FOLDER / "data.bin", DATA)


if __name__ == "__main__":
    main()
