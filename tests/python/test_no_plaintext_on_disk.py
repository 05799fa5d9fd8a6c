"""What reaches the disk when models are compiled and run: execute_model
compiles into memory and writes nothing at all, and an encrypting
compile_model writes the encrypted file and nothing else.

Each case runs in a child interpreter whose working directory, TMPDIR and
HOME are empty folders of the test, with the child's sys.stdout and
sys.stderr held in memory during the call, so that the process's own
count of write system calls and bytes (/proc/self/io) covers only what the
runtime writes. Afterwards the test inspects every folder the child could
have used and scans what is there for the model's source text and its
compiled program."""

import json
import os
import subprocess
import sys

import pytest

import _vordapy as vp

MARKER = "plaintext marker 5f0c9e"
SOURCE = f"""\
public label: string;
public n: integer;
init from "vordapy:" n end
label := "{MARKER}";
writeln(label);
public sq = n * n;
init to "vordapy:" sq, label end
"""

CHILD = r"""
import io, json, sys
import _vordapy as vp

def written():
    with open("/proc/self/io") as counters:
        fields = dict(line.split(": ") for line in counters.read().splitlines())
    return int(fields["syscw"]), int(fields["wchar"])

case, source, target, password = sys.argv[1:]
out, err = io.StringIO(), io.StringIO()
real = sys.stdout, sys.stderr
sys.stdout, sys.stderr = out, err
before = written()
if case == "execute_model":
    model, output = vp.execute_model(source, None, None, {"n": 7})
    result = {"output": output, "loaded": model.is_loaded}
else:
    vp.compile_model(source, target, password_file=password)
    result = {}
after = written()
sys.stdout, sys.stderr = real
result.update(calls=after[0] - before[0], bytes=after[1] - before[1], stdout=out.getvalue(), stderr=err.getvalue())
print(json.dumps(result))
"""


@pytest.fixture
def folders(tmp_path):
    made = {name: tmp_path / name for name in ("source", "work", "tmp", "home")}
    for folder in made.values():
        folder.mkdir()
    (made["source"] / "m.vd").write_text(SOURCE)
    password = made["source"] / "pw"
    password.write_text("correct horse\n")
    password.chmod(0o600)
    return made


def run_child(folders, case, target=""):
    env = dict(os.environ, TMPDIR=str(folders["tmp"]), HOME=str(folders["home"]), PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    result = subprocess.run([sys.executable, "-c", CHILD, case, str(folders["source"] / "m.vd"), str(target),
                             str(folders["source"] / "pw")],
                            cwd=folders["work"], env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.splitlines()[-1])


def files_under(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file())


def compiled_program(folders):
    """The plain compiled model, made by this process for comparison."""
    plain = folders["home"].parent / "plain.bim"
    vp.compile_model(folders["source"] / "m.vd", plain)
    return plain.read_bytes()[24:]


def test_execute_model_writes_nothing_to_disk(folders):
    program = compiled_program(folders)
    result = run_child(folders, "execute_model")
    assert result["output"] == {"sq": 49, "label": MARKER} and result["loaded"]
    assert result["stdout"] == MARKER + "\n"      # the model's output reached Python's object
    # Not one write system call during the call: no file, no temporary file.
    assert (result["calls"], result["bytes"]) == (0, 0)
    assert files_under(folders["source"]) == [folders["source"] / "m.vd", folders["source"] / "pw"]
    for name in ("work", "tmp", "home"):
        assert files_under(folders[name]) == [], name
    assert program and MARKER.encode() in program   # what a leak would have shown


def test_encrypting_compile_writes_only_the_encrypted_file(folders):
    program = compiled_program(folders)
    target = folders["work"] / "m.bim"
    result = run_child(folders, "compile_model", target)
    assert result["stderr"] == ""
    data = target.read_bytes()
    # The bytes written are the encrypted file's, and nothing else.
    assert result["bytes"] == len(data)
    assert files_under(folders["work"]) == [target]
    for name in ("tmp", "home"):
        assert files_under(folders[name]) == [], name
    assert MARKER.encode() not in data and program[-48:] not in data and b"correct horse" not in data
    with vp.load_model(target, password_file=folders["source"] / "pw") as model:
        assert model.sec_status.is_encrypted
