"""Loud failures of the package: compile errors with every diagnostic,
missing files, failed runs with their messages and failed inputs."""

import os
import sys
import tempfile
import threading

import pytest

import vordapy as vp

import run_ending


@pytest.fixture
def model_from(request):
    """model_from(text) -> a Model compiled from text, released after the test."""
    models = []

    def make(text, **options):
        models.append(vp.from_source(text, **options))
        return models[-1]

    yield make
    run_ending.release_models(models)


@pytest.mark.parametrize("text, summary, place, message", [
    ("public x: integer;\nx := ;\n", "Parsing phase has failed (syntax error or file access error)",
     (2, 6), "an expression expected, found ';'"),
    ("public x: integer;\n  x := \"s\";\n", "Error in compilation phase (a semantic error has been detected)",
     (2, 8), "assigned value is string, expected integer"),
])
def test_compile_error_starts_with_the_modules_message_and_lists_diagnostics(tmp_path, capsys, text, summary,
                                                                             place, message):
    source = tmp_path / "m.vd"
    source.write_text(text)
    with pytest.raises(vp.CompileError) as caught:
        vp.compile(source)
    error = caught.value
    assert isinstance(error, RuntimeError)
    assert str(error).startswith(summary + "\n")
    assert [(d.file, d.line, d.column, d.kind, d.text) for d in error.diagnostics] == [
        (str(source), *place, "error", message)]
    assert str(error.diagnostics[0]) in str(error)
    # The messages are the exception's, not printed besides.
    assert capsys.readouterr().err == ""
    assert not (tmp_path / "m.bim").exists()


def test_compile_writes_the_bim_beside_the_source_or_to_the_target(tmp_path):
    source = tmp_path / "m.vd"
    source.write_text("model M version 4;\n")
    assert vp.compile(source) == tmp_path / "m.bim"
    assert vp.compile(source, tmp_path / "other.bim", options=["-s"], user_comment="hi") == tmp_path / "other.bim"
    with vp.load(tmp_path / "other.bim") as model:
        assert (model.name, model.version, model.user_comment) == ("M", 4, "hi")


@pytest.mark.parametrize("call", [
    lambda folder: vp.compile(folder / "absent.vd"),
    lambda folder: vp.load(folder / "absent.bim"),
], ids=["compile", "load"])
def test_a_missing_source_or_bim_file_raises_file_not_found(tmp_path, call):
    with pytest.raises(FileNotFoundError) as caught:
        call(tmp_path)
    assert caught.value.filename.endswith(("absent.vd", "absent.bim"))


def test_relative_paths_are_taken_from_the_default_working_directory(tmp_path):
    (tmp_path / "rel.vd").write_text("model Rel;\n")
    saved = vp.config.default_working_directory
    vp.config.default_working_directory = str(tmp_path)
    try:
        vp.compile("rel.vd")
        with vp.load("rel.bim") as model:
            assert model.name == "Rel"
    finally:
        vp.config.default_working_directory = saved


def test_loading_a_file_that_is_no_model_says_why_in_its_text(tmp_path):
    (tmp_path / "junk.bim").write_bytes(b"not a model, just text long enough for a header" * 4)
    with pytest.raises(RuntimeError) as caught:
        vp.load(tmp_path / "junk.bim")
    assert str(caught.value) == (f"KVALloadmod: model object not loaded. Cannot load '{tmp_path / 'junk.bim'}': "
                                 "not a BIM file (bad magic)")
    assert not hasattr(caught.value, "__notes__")  # the reason is not repeated


FAILING = """\
public n: integer;
public k: integer;
public a: array(1..2) of real;
init from "vordapy:" n, k, a end
public r: integer = 7;
init to "vordapy:" r end
writeln(stderr, "about to divide");
r := 10 div n;
"""


def test_run_error_carries_status_exit_code_place_and_every_failed_input(model_from, capsys):
    model = model_from(FAILING)
    with pytest.raises(vp.RunError) as caught:
        vp.run(model, {"n": 0, "a": {5: 1.0}})
    error = caught.value
    assert (error.exec_status, error.exit_code) == (vp.ExecStatus.MATHERR, 0)
    # The source file of a model from text is named after its temporary copy.
    assert [(os.path.basename(d.file), d.line, d.column, d.text) for d in error.errors] == [
        ("model.vd", 8, 9, "division by zero")]
    assert [f.label for f in error.input_failures] == ["k", "a"]
    assert error.input_failures[0].reason == "not provided"
    assert error.input_failures[1].reason not in ("", "not provided")
    assert "about to divide" in error.messages
    assert error.output == {"r": 7}
    assert str(error).startswith("model run ended with MATHERR (exit code 0)\n")
    assert "input 'k': not provided" in str(error)
    # The exception carries the model's messages: they are not printed too,
    # unless asked for.
    assert capsys.readouterr().err == ""
    with pytest.raises(vp.RunError):
        vp.run(model, {"n": 0, "a": {5: 1.0}}, echo=True)
    err = capsys.readouterr().err
    assert "about to divide" in err and "vordapy: input 'k' not provided" in err


def test_messages_of_a_run_that_raises_nothing_reach_the_error_stream_at_its_end(model_from, capsys):
    model = model_from(FAILING)
    assert vp.run(model, {"n": 2, "a": [1.0, 2.0]}, check=False) == {"r": 7}
    assert capsys.readouterr().err == "vordapy: input 'k' not provided\nabout to divide\n"


def test_a_run_that_only_misses_inputs_fails_too_and_check_false_returns(model_from):
    model = model_from(FAILING)
    with pytest.raises(vp.RunError) as caught:
        vp.run(model, {"n": 2, "a": [1.0, 2.0]})
    assert caught.value.exec_status == vp.ExecStatus.OK
    assert [f.label for f in caught.value.input_failures] == ["k"]
    assert vp.run(model, {"n": 2, "a": [1.0, 2.0]}, check=False) == {"r": 7}
    assert vp.run(model, {"n": 2, "k": 1, "a": [1.0, 2.0]}, params={}) == {"r": 7}


def test_check_false_leaves_a_failed_run_to_the_caller(model_from):
    model = model_from(FAILING)
    assert vp.run(model, {"n": 0, "k": 0, "a": {}}, check=False) == {"r": 7}
    assert model.exec_status == vp.ExecStatus.MATHERR


def test_exit_code_of_a_run_that_ends_ok_is_no_failure(model_from):
    model = model_from("param CODE = 0;\nexit(CODE);\n")
    vp.run(model, params={"CODE": 3})
    assert model.exit_code == 3


def test_strict_stops_the_run_at_the_first_failed_input(model_from, capsys):
    model = model_from("""\
        public n: integer;
        init from "vordapy:" n end
        for i in 1..5 do writeln("step ", i); end
        """)
    with pytest.raises(vp.RunError) as caught:
        vp.run(model, {}, strict=True)
    assert caught.value.exec_status == vp.ExecStatus.STOP
    assert "step 5" not in capsys.readouterr().out
    vp.run(model, {"n": 1}, strict=True)
    assert "step 5" in capsys.readouterr().out


def test_messages_of_runs_in_parallel_threads_stay_with_their_run(model_from):
    text = 'param WHO = "";\npublic d: integer;\nsleep(50);\nwriteln(stderr, "from ", WHO);\nd := 1 div 0;\n'
    models = [model_from(text) for _ in range(4)]
    errors = {}
    before = sys.stderr

    def run(index):
        try:
            vp.run(models[index], params={"WHO": f"run{index}"})
        except vp.RunError as error:
            errors[index] = error

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(models))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(errors) == [0, 1, 2, 3]
    for index, error in errors.items():
        assert [m for m in error.messages if m.startswith("from ")] == [f"from run{index}"]
        assert len(error.errors) == 1
    assert sys.stderr is before


@pytest.fixture
def private_tmp(tmp_path, monkeypatch):
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    return folder


def test_from_source_leaves_no_files_behind_whether_it_compiles_or_not(private_tmp):
    with vp.from_source("model FromText version 2;\npublic x = 3;\n") as model:
        vp.run(model)
        assert (model.name, model.version, model.find_identifier("x")) == ("FromText", 2, 3)
    with pytest.raises(vp.CompileError) as caught:
        vp.from_source("public x: integer;\ny := 1;\n", name="broken")
    assert [(d.file, d.line, d.column) for d in caught.value.diagnostics] == [("broken.vd", 2, 1)]
    assert str(caught.value).splitlines()[1] == "broken.vd:2:1: error: undeclared name 'y'"
    assert list(private_tmp.iterdir()) == []


def test_run_time_messages_of_a_model_from_text_name_it_as_its_name(private_tmp, capfd):
    with vp.from_source("param N = 1;\npublic z: integer;\nz := N div z;\n", name="divide", options="-D N=3") as model:
        with pytest.raises(vp.RunError) as caught:
            vp.run(model)
    assert [(d.file, d.line, d.column) for d in caught.value.errors] == [("divide.vd", 3, 8)]
    assert "divide.vd:3:8: run-time error:" in str(caught.value)
    assert capfd.readouterr().err == ""  # carried by the exception only


@pytest.mark.parametrize("name", ["", "a/b", "..", "."])
def test_from_source_refuses_names_that_are_no_plain_file_name(private_tmp, name):
    with pytest.raises(ValueError):
        vp.from_source("model M;\n", name=name)
    assert list(private_tmp.iterdir()) == []
