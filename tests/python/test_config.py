"""Config: every setting reads and writes the runtime's process-wide value."""

import os
import pathlib

import pytest

import _vordapy as vp


@pytest.fixture
def restore_settings():
    saved = (vp.config.bim_prefix, vp.config.locale_directory, vp.config.max_stack_dump_depth)
    yield
    vp.config.bim_prefix = saved[0] or None
    vp.config.locale_directory = saved[1] or None
    vp.config.max_stack_dump_depth = saved[2]


@pytest.mark.usefixtures("restore_settings")
def test_text_settings_round_trip_and_read_empty_when_unset(tmp_path):
    for name in ("bim_prefix", "locale_directory"):
        setattr(vp.config, name, str(tmp_path))
        assert getattr(vp.Config(), name) == str(tmp_path)  # a second instance sees it
        setattr(vp.config, name, tmp_path / "sub")
        assert getattr(vp.config, name) == str(tmp_path / "sub")
        setattr(vp.config, name, None)
        assert getattr(vp.config, name) == ""


def test_text_settings_refuse_other_types():
    with pytest.raises(TypeError):
        vp.config.bim_prefix = 5
    with pytest.raises(ValueError, match=r"^py_str\(\) requires a string, path-like, or None$"):
        vp.config.locale_directory = os.fsencode("/tmp")


@pytest.mark.usefixtures("restore_settings")
@pytest.mark.parametrize("bad", [2**31, -(2**31) - 1, 1.5, None])
def test_stack_dump_depth(bad):
    vp.config.max_stack_dump_depth = 7
    assert vp.Config().max_stack_dump_depth == 7
    with pytest.raises(TypeError):
        vp.config.max_stack_dump_depth = bad
    assert vp.config.max_stack_dump_depth == 7


def test_default_working_directory(tmp_path, kvaltest):
    assert vp.config.default_working_directory == os.getcwd()  # none set: the process's
    vp.config.default_working_directory = pathlib.Path(tmp_path)
    try:
        assert vp.config.default_working_directory == str(tmp_path)
        with pytest.raises(RuntimeError) as error:
            vp.config.default_working_directory = None
        assert str(error.value) == "set_default_working_directory: path must not be None"
        kvaltest.force("KVALsetdefworkdir", 4)
        with pytest.raises(RuntimeError) as error:
            vp.config.default_working_directory = "/"
        assert str(error.value) == "Vorda native interface call KVALsetdefworkdir failed (code 4). "
    finally:
        kvaltest.unforce("KVALsetdefworkdir")
        vp.config.default_working_directory = os.getcwd()


def test_set_default_stream_passes_flags_and_names(kvaltest):
    for wdm, name, expected in [
        (vp.StreamType.OUTPUT, None, [None, "2", None]),
        (vp.StreamType.OUTPUT | vp.StreamType.LINBUF, "out.txt", [None, "18", "out.txt"]),
        (8, "vordapy:sys.stderr", [None, "8", "vordapy:sys.stderr"]),
    ]:
        vp.config.set_default_stream(wdm, name)
        assert kvaltest.args("KVALsetdefstream") == expected
    kvaltest.force("KVALsetdefstream", 3)
    with pytest.raises(RuntimeError) as error:
        vp.config.set_default_stream(vp.StreamType.ERROR, "x")
    assert str(error.value) == "Vorda native interface call KVALsetdefstream failed (code 3). "
    kvaltest.unforce("KVALsetdefstream")
    for wdm, name in [(vp.StreamType.OUTPUT, "vordapy:sys.stdout"), (vp.StreamType.ERROR, "vordapy:sys.stderr"),
                      (vp.StreamType.INPUT, "vordapy:sys.stdin")]:
        vp.config.set_default_stream(wdm, name)
