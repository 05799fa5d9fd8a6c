"""The type stubs of _vordapy, made by nanobind's stub generator at build
time, match the module that is imported: regenerated from it they are the
same, and they name every public class, function and member."""

import ast
import importlib.util
import inspect
import pathlib
import subprocess
import sys

import pytest

import _vordapy


def shipped_stub():
    folder = pathlib.Path(_vordapy.__file__).parent
    for candidate in (folder / "_vordapy.pyi", folder / "_vordapy-stubs" / "__init__.pyi"):
        if candidate.is_file():
            return candidate
    pytest.fail(f"no stubs for _vordapy beside {_vordapy.__file__}")


def test_stubs_are_those_the_built_module_gives(tmp_path):
    if importlib.util.find_spec("nanobind") is None:
        pytest.fail("nanobind's stub generator is missing")
    fresh = tmp_path / "_vordapy.pyi"
    subprocess.run([sys.executable, "-m", "nanobind.stubgen", "-q", "-m", "_vordapy", "-o", str(fresh)],
                   check=True, timeout=120)
    assert shipped_stub().read_text() == fresh.read_text()


def public_members(cls):
    return {name for name in vars(cls) if not name.startswith("_")}


def test_stubs_name_every_public_class_function_and_member():
    tree = ast.parse(shipped_stub().read_text())
    top = {}
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            top[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            top[node.target.id] = node
    assert set(top) == {name for name in dir(_vordapy) if not name.startswith("_")}
    for name, node in top.items():
        value = getattr(_vordapy, name)
        if inspect.isclass(value) and not issubclass(value, __import__("enum").Enum):
            members = {n.name for n in node.body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}
            assert members == public_members(value), name


def test_stubs_carry_real_types_where_the_bindings_give_them():
    text = shipped_stub().read_text()
    assert "def __enter__(self) -> Self: ..." in text
    assert "def find_identifier(self, identifier: str, use_pandas: object | None = None) -> Any:" in text
