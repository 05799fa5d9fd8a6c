"""Text arguments with a NUL character inside are refused, as Python's own
open() refuses them, instead of reaching the runtime cut at the NUL."""

import pytest

import _vordapy as vp

NUL_MESSAGE = "^embedded null character$"


class TextPath:
    """A path-like object whose path is a str."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.fixture
def places(tmp_path, compile_source, load_source):
    source = tmp_path / "plain.vd"
    source.write_text("public n: integer = 1;\n")
    return {"source": str(source), "bim": str(compile_source("public n: integer = 1;\n")),
            "model": load_source("public n: integer = 1;\n"), "out": str(tmp_path / "out")}


def setting(name, value):
    return lambda p: setattr(vp.config, name, value)


# Each case: the call, and the runtime function it must not reach.
CASES = {
    "load_model path": (lambda p: vp.load_model(p["bim"] + "\0.old"), "KVALloadmod"),
    "load_model path-like": (lambda p: vp.load_model(TextPath(p["bim"] + "\0x")), "KVALloadmod"),
    "load_model flags": (lambda p: vp.load_model(p["bim"], flags="\0"), "KVALloadmodsec"),
    "load_model password_file": (lambda p: vp.load_model(p["bim"], password_file="k\0"), "KVALloadmodsec"),
    "load_model private_key_file": (lambda p: vp.load_model(p["bim"], private_key_file="k\0"), "KVALloadmodsec"),
    "load_model public_keys_file": (lambda p: vp.load_model(p["bim"], public_keys_file="k\0"), "KVALloadmodsec"),
    "compile_model src_file": (lambda p: vp.compile_model(p["source"] + "\0x"), "KVALcompmod"),
    "compile_model dst_file": (lambda p: vp.compile_model(p["source"], p["out"] + "\0.bim"), "KVALcompmod"),
    "compile_model dst_file path-like": (
        lambda p: vp.compile_model(p["source"], TextPath(p["out"] + "\0.bim")), "KVALcompmod"),
    "compile_model options": (lambda p: vp.compile_model(p["source"], p["out"], "g\0"), "KVALcompmod"),
    "compile_model user_comment": (
        lambda p: vp.compile_model(p["source"], p["out"], user_comment="a\0b"), "KVALcompmod"),
    "compile_model password_file": (
        lambda p: vp.compile_model(p["source"], p["out"], password_file="k\0"), "KVALcompmodsec"),
    "compile_model private_key": (
        lambda p: vp.compile_model(p["source"], p["out"], private_key="k\0"), "KVALcompmodsec"),
    "compile_model public_keys_file": (
        lambda p: vp.compile_model(p["source"], p["out"], public_keys_file="k\0"), "KVALcompmodsec"),
    "execute_model src_file": (lambda p: vp.execute_model(p["source"] + "\0x"), "KVALcompmod"),
    "execute_model options": (lambda p: vp.execute_model(p["source"], "g\0"), "KVALcompmod"),
    "execute_model exec_params": (lambda p: vp.execute_model(p["source"], None, "N=1\0,M=2"), "KVALdbg_runmod"),
    "Model.run exec_params": (lambda p: p["model"].run(None, "N=1\0"), "KVALdbg_runmod"),
    "Model.run exec_params dict value": (lambda p: p["model"].run(None, {"N": "x\0y"}), "KVALdbg_runmod"),
    "Model.run exec_params dict name": (lambda p: p["model"].run(None, {"N\0": 1}), "KVALdbg_runmod"),
    "Config.bim_prefix": (setting("bim_prefix", "a\0b"), "KVALsetbimprefix"),
    "Config.default_working_directory": (setting("default_working_directory", "/\0tmp"), "KVALsetdefworkdir"),
    "Config.locale_directory": (setting("locale_directory", TextPath("/\0x")), "KVALsetlocaledir"),
    "Config.set_default_stream": (
        lambda p: vp.config.set_default_stream(vp.StreamType.OUTPUT, "f\0"), "KVALsetdefstream"),
    "Model.set_default_stream": (
        lambda p: p["model"].set_default_stream(vp.StreamType.OUTPUT, "f\0"), "KVALsetdefstream"),
    "Model.export_problem options": (lambda p: p["model"].export_problem("\0"), "KVALexportprob"),
    "Model.export_problem file_name": (lambda p: p["model"].export_problem(None, "f\0"), "KVALexportprob"),
    "Model.get_annotations ident": (lambda p: p["model"].get_annotations("n\0"), "KVALgetannotations"),
    "Model.get_annotations prefix": (lambda p: p["model"].get_annotations(None, "\0"), "KVALgetannotations"),
    "Model.find_identifier": (lambda p: p["model"].find_identifier("n\0x"), "KVALfindident"),
    "write_binary path": (lambda p: vp.write_binary(p["out"] + "\0.bin", {"a": 1}), None),
    "read_binary path": (lambda p: vp.read_binary(TextPath(p["out"] + "\0.bin")), None),
}


@pytest.mark.parametrize("case", CASES)
def test_a_nul_inside_a_text_argument_is_refused(places, kvaltest, tmp_path, case):
    call, runtime_function = CASES[case]
    before = (vp.config.bim_prefix, vp.config.default_working_directory, vp.config.locale_directory)
    with pytest.raises(ValueError, match=NUL_MESSAGE):
        call(places)
    if runtime_function:
        assert kvaltest.calls(runtime_function) == 0
    assert (vp.config.bim_prefix, vp.config.default_working_directory, vp.config.locale_directory) == before
    assert not (tmp_path / "out").exists()  # nothing was written under the cut name


@pytest.mark.parametrize("text", ["", "a", "héllo wörld", "tab\there"])
def test_texts_without_nul_still_pass(places, kvaltest, text):
    places["model"].get_annotations(text, text)
    assert kvaltest.args("KVALgetannotations")[1:3] == [text, text]
