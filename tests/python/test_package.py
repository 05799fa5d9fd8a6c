"""The package vordapy around the module: its names, its version and its
documentation."""

import inspect
import pathlib
import pydoc
import tomllib
import types

import pytest

import _vordapy
import vordapy as vp

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_every_public_name_of_the_module_is_the_same_object_in_the_package():
    public = [name for name in dir(_vordapy) if not name.startswith("_")]
    assert public and all(getattr(vp, name) is getattr(_vordapy, name) for name in public)
    assert set(public) <= set(vp.__all__)
    assert all(hasattr(vp, name) for name in vp.__all__)


def test_version_is_the_package_version_and_version_stays_the_runtimes():
    with open(ROOT / "pyproject.toml", "rb") as f:
        assert vp.__version__ == tomllib.load(f)["project"]["version"]
    assert vp.version == _vordapy.version and vp.version != vp.__version__


def test_runtime_libraries_are_inside_the_package_folder():
    assert pathlib.Path(vp.library_path) == pathlib.Path(vp.__file__).parent
    assert (pathlib.Path(vp.__file__).parent / "py.typed").is_file()


OWN_FUNCTIONS = [vp.compile, vp.load, vp.from_source, vp.run, vp.series, vp.to_model_data,
                 vp.line_buffered_output, vp.index_sets, vp.ordered, vp.set_trusted_keys]


@pytest.mark.parametrize("function", OWN_FUNCTIONS, ids=lambda f: f.__name__)
def test_own_functions_document_their_parameters_results_and_errors(function):
    doc = inspect.getdoc(function)
    parameters = [p for p in inspect.signature(function).parameters]
    assert "Args:" in doc and all(f"{p}:" in doc for p in parameters)
    if inspect.signature(function).return_annotation not in ("None", None):
        assert "Returns:" in doc
    shown = pydoc.render_doc(function)
    assert doc.splitlines()[0] in shown


def test_module_docstring_and_exceptions_are_shown_by_help():
    shown = pydoc.render_doc(vp)
    assert "Drive Vorda models from Python" in shown
    for exception in (vp.CompileError, vp.RunError):
        assert "Attributes:" in inspect.getdoc(exception)
    assert issubclass(vp.CompileError, RuntimeError) and issubclass(vp.RunError, RuntimeError)


def test_run_takes_any_mapping_for_input_data_and_parameter_values(load_source):
    model = load_source('param K = 1; public n: integer; init from "vordapy:" n end '
                        'public r = n * K; init to "vordapy:" r end')
    assert vp.run(model, types.MappingProxyType({"n": 3}), types.MappingProxyType({"K": 2})) == {"r": 6}
