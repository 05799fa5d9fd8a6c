"""execute_model: compile into memory, load, run once."""

import re

import pytest

import _vordapy as vp

SOURCE = """
    model Once;
    param N = 2;
    public total: integer;
    public names: set of string;
    init from "vordapy:" names end
    total := N * size(names);
    init to "vordapy:" total end
    exit(3);
    """


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "once.vd"
    path.write_text(SOURCE)
    return path


def test_returns_the_model_and_the_output(source, kvaltest):
    model, output = vp.execute_model(source, None, {"N": 5}, {"names": ["a", "b"]})
    assert output == {"total": 10}
    assert model.is_loaded and model.name == "Once"
    assert model.exit_code == 3 and model.exec_status is vp.ExecStatus.OK and model.symbols == {}
    assert model.find_identifier("total") == 10
    destination = kvaltest.args("KVALcompmod")[2]
    assert re.fullmatch(r"mem:&0x[0-9a-f]+", destination)
    assert kvaltest.args("KVALloadmod") == [destination, "*"]
    assert kvaltest.calls("KVALfreememblk") == 1
    model.__exit__(None, None, None)


def test_failures_release_the_memory_and_the_model(source, tmp_path, kvaltest):
    with pytest.raises(ValueError, match="^input_data must be a dict or None$"):
        vp.execute_model(source, input_data=["a"])
    assert kvaltest.calls("KVALunloadmod") == 1  # loaded, then released again
    assert kvaltest.calls("KVALfreememblk") == 1
    bad = tmp_path / "bad.vd"
    bad.write_text("model\n")
    with pytest.raises(RuntimeError, match=r"^Parsing phase has failed"):
        vp.execute_model(bad)
    assert kvaltest.calls("KVALfreememblk") == 2
    kvaltest.force("KVALloadmod", 1)
    with pytest.raises(RuntimeError, match="^Failed to load compiled model from memory$"):
        vp.execute_model(source)
    assert kvaltest.calls("KVALfreememblk") == 3
    with pytest.raises(RuntimeError, match="^execute_model: src_file must not be None$"):
        vp.execute_model(None)


@pytest.mark.parametrize("body,exit_code,status", [
    ("x := 1;", 0, vp.ExecStatus.OK),
    ("x := 2;\nexit(x + 5);", 7, vp.ExecStatus.OK),
    ("exit(3);\nx := 1 div 0;", 3, vp.ExecStatus.OK),  # the run ends at exit
    ("x := 1 div 0;", 0, vp.ExecStatus.MATHERR),
    ('init from "{missing}" x end', 0, vp.ExecStatus.IOERR),
], ids=["ok", "exit-7", "exit-3", "division-by-zero", "missing-file"])
def test_the_model_reports_how_its_run_ended(tmp_path, body, exit_code, status):
    path = tmp_path / "ends.vd"
    path.write_text("public x: integer;\n" + body.format(missing=tmp_path / "missing.dat") + "\n")
    model, _ = vp.execute_model(path)
    with model:
        assert (model.exit_code, model.exec_status) == (exit_code, status)
        clone = vp.Model(model)  # a clone has not run
        assert (clone.exit_code, clone.exec_status) == (0, vp.ExecStatus.OK)
        clone.__exit__(None, None, None)
