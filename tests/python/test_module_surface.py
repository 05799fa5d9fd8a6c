"""The module's attributes, enumerations and call signatures."""

import inspect
import sys

import pytest

import _vordapy as vp


def test_attributes_after_import():
    assert vp.symbols["sys"] is sys
    assert vp.symbols is vp.symbols
    assert isinstance(vp.config, vp.Config)
    for name in ("library_path", "version"):
        assert isinstance(getattr(vp, name), str) and getattr(vp, name)
    for name in ("vorda_version", "bim_version", "native_version", "zenlar_version"):
        assert isinstance(getattr(vp, name), int)
    assert vp.native_version == 5017


def test_enumerations():
    import enum

    assert issubclass(vp.StreamType, enum.Flag)
    assert issubclass(vp.ExecStatus, enum.Enum) and not issubclass(vp.ExecStatus, enum.Flag)
    assert [(m.name, m.value) for m in vp.StreamType.__members__.values()] == [
        ("INPUT", 0), ("OUTPUT", 2), ("APPEND", 4), ("ERROR", 8), ("LINBUF", 16)]
    assert [(m.name, m.value) for m in vp.ExecStatus.__members__.values()] == [
        ("BREAK", 14), ("ERROR", 11), ("IOERR", 13), ("MATHERR", 3), ("NIFCT", 15), ("NULLREF", 16),
        ("OK", 0), ("STOP", 128)]
    assert (vp.StreamType.OUTPUT | vp.StreamType.LINBUF).value == 18
    assert vp.StreamType.__doc__ == "Stream type flags for Config.set_default_stream and Model.set_default_stream."
    assert vp.ExecStatus.__doc__ == "Execution status codes returned by Model.exec_status."


def test_docstrings_of_classes_and_functions():
    assert vp.Model.__doc__ == ("Represents a loaded Vorda model. Provides methods for execution, data access, "
                                "and stream management.")
    assert vp.Config.__doc__.startswith("Configuration class for the Vorda environment.")
    assert vp.ProblemStatus.__doc__ == "Provides information about the optimization problem status."
    assert vp.SecurityStatus.__doc__ == "Provides information about model signing and encryption status."
    for function, doc in [
        (vp.remove_temp_directory, "Remove the Vorda temporary directory."),
        (vp.load_model, "Load a compiled binary model (BIM) file."),
        (vp.compile_model, "Compile a Vorda source file to a binary model (BIM) file."),
        (vp.execute_model, "Compile and execute a Vorda source file in one step."),
        (vp.Model.run, "Execute the model with optional input data."),
        (vp.Model.get_annotations, "Retrieve model annotations (metadata)."),
    ]:
        assert function.__doc__.rstrip().endswith(doc)
    assert vp.Model.symbols.__doc__ == "Per-model symbol registry for the `vordapy:` I/O driver."
    assert vp.Config.max_stack_dump_depth.__doc__ == "Maximum depth of stack dump in error messages."


def test_find_identifier_signature():
    assert vp.Model.find_identifier.__doc__.splitlines()[0] == (
        "find_identifier(self, identifier: str, use_pandas: object | None = None) -> typing.Any")


@pytest.mark.parametrize("cls", [vp.ProblemStatus, vp.SecurityStatus])
def test_status_classes_have_no_constructor(cls):
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("args", [(), (None,), (1,)])
def test_model_constructor_needs_a_model(args):
    with pytest.raises(TypeError):
        vp.Model(*args)


def test_wrong_argument_types_fail_in_the_binding_layer():
    with pytest.raises(TypeError):
        vp.load_model()
    with pytest.raises(TypeError):
        vp.load_model("x", nonsense=1)
    with pytest.raises(TypeError):
        vp.config.set_default_stream("OUTPUT")


def test_classes_can_be_subclassed():
    class MyConfig(vp.Config):
        pass

    assert MyConfig().max_stack_dump_depth == vp.config.max_stack_dump_depth
