"""compile_model: what reaches the compiler and how its results are reported."""

import contextlib
import io
import pathlib

import pytest

import _vordapy as vp

GOOD = "model Good;\npublic x: integer = 1;\n"


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "good.vd"
    path.write_text(GOOD)
    return path


def test_compiles_next_to_the_source_by_default(source, kvaltest):
    vp.compile_model(source)
    assert kvaltest.args("KVALcompmod") == [None, str(source), None, None]
    model = vp.load_model(source.with_suffix(".bim"))
    assert model.name == "Good"
    model.__exit__(None, None, None)


def test_destination_options_and_comment(source, tmp_path, kvaltest):
    target = tmp_path / "out" / "m.bim"
    target.parent.mkdir()
    vp.compile_model(source, target, "-s", "my comment")
    assert kvaltest.args("KVALcompmod") == ["-s", str(source), str(target), "my comment"]
    with vp.load_model(target) as model:
        assert model.user_comment == "my comment"


@pytest.mark.parametrize("security,passed", [
    ({"private_key": "key.pem"}, [None, "key.pem", None]),
    ({"password_file": "pw.txt", "private_key": "key.pem", "public_keys_file": "pub.keys"},
     ["pw.txt", "key.pem", "pub.keys"]),
])
def test_security_arguments_use_the_secured_call(source, kvaltest, security, passed):
    with pytest.raises(RuntimeError, match="^Error writing the output file$"):
        vp.compile_model(source, **security)  # the key files do not exist
    assert kvaltest.args("KVALcompmodsec") == [None, str(source), None, None] + passed
    assert kvaltest.calls("KVALcompmod") == 0


@pytest.mark.parametrize("text,message", [
    ("model Broken\npublic x: integer;\n", "Parsing phase has failed (syntax error or file access error)"),
    ("public x: integer;\nx := y;\n", "Error in compilation phase (a semantic error has been detected)"),
    ("public x: integer;\nx := \"s\";\n", "Error in compilation phase (a semantic error has been detected)"),
])
def test_compile_errors(tmp_path, text, message, capfd):
    path = tmp_path / "bad.vd"
    path.write_text(text)
    with pytest.raises(RuntimeError) as error:
        vp.compile_model(path)
    assert str(error.value) == message
    assert f"{path}:2:" in capfd.readouterr().err  # the compiler names the place


def test_unreadable_source_and_unwritable_output(tmp_path, source):
    with pytest.raises(RuntimeError, match=r"^Parsing phase has failed \(syntax error or file access error\)$"):
        vp.compile_model(tmp_path / "missing.vd")
    with pytest.raises(RuntimeError, match="^Error writing the output file$"):
        vp.compile_model(source, tmp_path / "no" / "such" / "dir.bim")


def test_unknown_compiler_code(source, kvaltest):
    kvaltest.force("KVALcompmod", 7)
    with pytest.raises(RuntimeError, match="^Unknown error during compilation.$"):
        vp.compile_model(source)


def test_argument_conversion(source, kvaltest):
    with pytest.raises(RuntimeError) as error:
        vp.compile_model(None)
    assert str(error.value) == "compile_model: src_file must not be None"
    with pytest.raises(TypeError):
        vp.compile_model(source, options=3)  # options are converted first
    with pytest.raises(TypeError):
        vp.compile_model(None, options=3)
    with pytest.raises(ValueError):
        vp.compile_model(bytes(source))
    vp.compile_model(pathlib.PurePath(source), pathlib.PurePath(source.with_suffix(".out")))
    assert kvaltest.args("KVALcompmod") == [None, str(source), str(source.with_suffix(".out")), None]
    assert source.with_suffix(".out").stat().st_size > 0


def compile_with_syntax_error(tmp_path):
    path = tmp_path / "bad.vd"
    path.write_text("public x: integer;\nx := ;\n")
    with pytest.raises(RuntimeError, match=r"^Parsing phase has failed \(syntax error or file access error\)$"):
        vp.compile_model(path)
    return f"{path}:2:6: error: an expression expected, found ';'\n"


def load_a_file_that_is_no_model(tmp_path):
    path = tmp_path / "notes.bim"
    path.write_text("plain text, long enough for a BIM file header\n")
    with pytest.raises(RuntimeError, match="^KVALloadmod: model object not loaded.$"):
        vp.load_model(path)
    return f"vorda: cannot load '{path}': not a BIM file (bad magic)\n"


@pytest.mark.parametrize("fail", [compile_with_syntax_error, load_a_file_that_is_no_model])
def test_diagnostics_reach_the_current_sys_stderr(tmp_path, fail, capfd):
    with contextlib.redirect_stderr(io.StringIO()) as err:
        expected = fail(tmp_path)
    assert err.getvalue() == expected
    assert capfd.readouterr().err == ""  # not written twice


@pytest.mark.parametrize("fail", [compile_with_syntax_error, load_a_file_that_is_no_model])
def test_diagnostics_without_a_package_error_stream_go_to_the_process(tmp_path, fail, capfd):
    vp.config.set_default_stream(vp.StreamType.ERROR, None)
    try:
        with contextlib.redirect_stderr(io.StringIO()) as err:
            expected = fail(tmp_path)
    finally:
        vp.config.set_default_stream(vp.StreamType.ERROR, "vordapy:sys.stderr")
    assert err.getvalue() == ""
    assert capfd.readouterr().err == expected


LITERAL_LIMIT = 1 << 20


def test_the_longest_string_literal_compiles_loads_and_runs(load_source):
    model = load_source(f'public s: string = "{"x" * LITERAL_LIMIT}";\n')
    model.run()
    assert len(model.find_identifier("s")) == LITERAL_LIMIT


def test_a_longer_string_literal_is_refused_when_compiling(compile_source):
    with contextlib.redirect_stderr(io.StringIO()) as err:
        with pytest.raises(RuntimeError, match="^Parsing phase has failed"):
            compile_source(f'public s: string = "{"x" * (LITERAL_LIMIT + 1)}";\n')
    assert err.getvalue().endswith(":1:20: error: string literal too long (more than 2^20 bytes)\n")


TERMS = 10**6


@pytest.mark.parametrize("kind,term", [
    ("integer", lambda i: i % 10),
    ("real", lambda i: i % 10 + 0.5),  # halves add up exactly
])
def test_a_chain_of_a_million_terms_compiles_and_runs_left_to_right(load_source, kind, term):
    # Subtractions in between tell left from right associativity apart.
    signs = ["-" if i % 3 == 0 else "+" for i in range(TERMS)]
    text = "".join(f" {signs[i]} {term(i)}" for i in range(1, TERMS))
    expected = term(0)
    for i in range(1, TERMS):
        expected = expected - term(i) if signs[i] == "-" else expected + term(i)
    model = load_source(f"public total: {kind};\ntotal := {term(0)}{text};\n")
    model.run()
    assert model.find_identifier("total") == expected


ROUTINE_LIMIT = 1 << 22  # instructions of one routine, as many as a BIM file holds


def routine_source(calls):
    # writeln takes two instructions for each value and, with the routine's
    # return, three more; each call of p one.
    values = ", ".join(["1"] * (ROUTINE_LIMIT // 2 - 2))
    return f"proc p() end\nwriteln({values});" + " p();" * calls + "\n"


def test_the_longest_routine_compiles_and_loads(load_source):
    assert load_source(routine_source(1)).is_loaded


def test_a_longer_routine_is_refused_when_compiling(compile_source):
    with contextlib.redirect_stderr(io.StringIO()) as err:
        with pytest.raises(RuntimeError, match="^Error in compilation phase"):
            compile_source(routine_source(2))
    assert err.getvalue().endswith(": error: model too large: routine code too long\n")
