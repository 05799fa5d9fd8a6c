"""The type stubs of _vordapy, made by nanobind's stub generator at build
time, match the module that is imported: regenerated from it they are the
same, and they name every public class, function and member."""

import ast
import importlib.util
import inspect
import pathlib
import pydoc
import subprocess
import sys

import pytest

import _vordapy

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB_PATTERNS = ROOT / "python" / "stub_patterns.txt"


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
    subprocess.run([sys.executable, "-m", "nanobind.stubgen", "-q", "-m", "_vordapy", "-p", str(STUB_PATTERNS),
                    "-o", str(fresh)], check=True, timeout=120)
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
    assert "def __enter__(self) -> Self:" in text
    assert "def find_identifier(self, identifier: str, use_pandas: object | None = None) -> Any:" in text


def stub_definitions():
    """The functions, methods and properties of the stubs by qualified name
    ("Model.run"; a property's setter as "Config.bim_prefix.setter"), and the
    module attributes by name, as their ast nodes."""
    found = {}

    def collect(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                collect(node.body, f"{prefix}{node.name}.")
            elif isinstance(node, ast.FunctionDef):
                setter = any(ast.unparse(d).endswith(".setter") for d in node.decorator_list)
                found[prefix + node.name + (".setter" if setter else "")] = node
            elif isinstance(node, ast.AnnAssign):
                found[prefix + node.target.id] = node

    collect(ast.parse(shipped_stub().read_text()).body, "")
    return found


def annotation_in_stub(definition, part):
    """The annotation text of a parameter, of the result ("return") or of a
    module attribute ("type")."""
    if isinstance(definition, ast.AnnAssign):
        return ast.unparse(definition.annotation)
    if part == "return":
        return ast.unparse(definition.returns)
    arguments = definition.args
    for argument in arguments.posonlyargs + arguments.args + arguments.kwonlyargs:
        if argument.arg == part:
            return ast.unparse(argument.annotation)
    pytest.fail(f"{definition.name} has no parameter {part}")


PATH = "str | os.PathLike[str]"
DATA = "dict[str, Any]"

REAL_TYPES = [
    # Paths that the operation refuses as None, and those it takes as absent.
    ("compile_model", "src_file", PATH),
    ("compile_model", "dst_file", f"{PATH} | None"),
    ("compile_model", "options", "str | None"),
    ("compile_model", "private_key", "str | None"),
    ("compile_model", "return", "None"),
    ("load_model", "bim_path", PATH),
    ("load_model", "public_keys_file", f"{PATH} | None"),
    ("load_model", "return", "Model"),
    ("execute_model", "exec_params", f"{DATA} | str | None"),
    ("execute_model", "input_data", f"{DATA} | None"),
    ("execute_model", "return", f"tuple[Model, {DATA}]"),
    ("write_binary", "path", PATH),
    ("write_binary", "data", DATA),
    ("read_binary", "return", DATA),
    ("to_binary", "return", "bytes"),
    ("from_binary", "data", "bytes"),
    ("from_binary", "return", DATA),
    ("Config.bim_prefix.setter", "value", f"{PATH} | None"),
    ("Config.default_working_directory.setter", "value", PATH),
    ("Config.default_working_directory", "return", "str"),
    ("Config.set_default_stream", "file_name", f"{PATH} | None"),
    ("Model.run", "input_data", f"{DATA} | None"),
    ("Model.run", "exec_params", f"{DATA} | str | None"),
    ("Model.run", "return", DATA),
    ("Model.get_annotations", "ident", "str | None"),
    ("Model.get_annotations", "return", "dict[str, str]"),
    ("Model.export_problem", "file_name", f"{PATH} | None"),
    ("Model.set_default_stream", "wdm", "StreamType"),
    ("Model.stop", "return", "bool"),
    ("Model.__exit__", "return", "Literal[False]"),
    ("Model.name", "return", "str | None"),
    ("Model.key_fingerprint", "return", "str | None"),
    ("Model.symbols", "return", DATA),
    ("Model.exec_status", "return", "ExecStatus"),
    ("Model.objective_value", "return", "float"),
    ("ProblemStatus.is_solution_optimal", "return", "bool"),
    ("symbols", "type", DATA),
    ("library_path", "type", "str"),
]


@pytest.mark.parametrize("name, part, expected", REAL_TYPES)
def test_stubs_give_what_each_operation_takes_and_returns(name, part, expected):
    assert annotation_in_stub(stub_definitions()[name], part) == expected


def test_stubs_hold_no_value_of_the_build_tree():
    assert _vordapy.library_path not in shipped_stub().read_text()
    assert stub_definitions()["library_path"].value is None


UNLOADED = "Attempt to access an unloaded Model."

# For every function and method with parameters: the values of its required
# parameters with which the call gets into the operation, and the error the
# operation then raises. Any other mismatch between the stub's signature and
# the arguments the binding takes makes the call fail with TypeError instead.
CALLS = {
    "compile_model": ({"src_file": None}, "compile_model: src_file must not be None"),
    "execute_model": ({"src_file": None}, "execute_model: src_file must not be None"),
    "load_model": ({"bim_path": None}, "load_model: bim_path must not be None"),
    "write_binary": ({"path": None, "data": {}}, "write_binary: path must not be None"),
    "read_binary": ({"path": None}, "read_binary: path must not be None"),
    "to_binary": ({"data": {1: 2}}, "Dict keys must be strings (labels)"),
    "from_binary": ({"data": b"?"}, "Expected label"),
    "Config.set_default_stream": ({"wdm": _vordapy.StreamType.OUTPUT},
                                  "Vorda native interface call KVALsetdefstream failed (code 3). "),
    "Model.get_annotations": ({}, UNLOADED),
    "Model.run": ({}, UNLOADED),
    "Model.export_problem": ({}, UNLOADED),
    "Model.set_default_stream": ({"wdm": _vordapy.StreamType.OUTPUT}, UNLOADED),
    "Model.find_identifier": ({"identifier": "x"}, UNLOADED),
}


def parameters_in_stub(definition):
    """(required names, {optional name: default}) of a stub function, self aside."""
    arguments = definition.args
    names = [a.arg for a in arguments.posonlyargs + arguments.args if a.arg != "self"]
    defaults = [ast.literal_eval(d) for d in arguments.defaults]
    split = len(names) - len(defaults)
    return names[:split], dict(zip(names[split:], defaults))


def test_every_function_with_parameters_is_called_by_its_stub_signature():
    with_parameters = {name for name, node in stub_definitions().items()
                       if isinstance(node, ast.FunctionDef) and not node.name.startswith("_")
                       and not name.endswith(".setter") and any(parameters_in_stub(node))}
    assert with_parameters == set(CALLS)


@pytest.fixture
def unloaded_model(load_source):
    model = load_source("model M version 4;\n")
    model.__exit__(None, None, None)
    return model


@pytest.mark.parametrize("name", CALLS)
@pytest.mark.parametrize("optional", ["left out", "given as in the stub"])
def test_stub_signatures_are_the_arguments_the_binding_takes(name, optional, unloaded_model, kvaltest):
    required_values, message = CALLS[name]
    required, defaults = parameters_in_stub(stub_definitions()[name])
    assert sorted(required) == sorted(required_values)
    owner, _, member = name.rpartition(".")
    target = {"": _vordapy, "Config": _vordapy.config, "Model": unloaded_model}[owner]
    arguments = dict(required_values, **(defaults if optional != "left out" else {}))
    # A package-level default stream that the call cannot change.
    kvaltest.force("KVALsetdefstream", 3)
    with pytest.raises(RuntimeError) as error:
        getattr(target, member)(**arguments)
    assert str(error.value) == message
    # The same values by position, in the stub's order.
    with pytest.raises(RuntimeError) as error:
        getattr(target, member)(*(arguments[p] for p in [*required, *defaults] if p in arguments))
    assert str(error.value) == message


def test_exit_takes_its_three_arguments_by_keyword_and_returns_false(unloaded_model):
    assert parameters_in_stub(stub_definitions()["Model.__exit__"]) == ([], dict.fromkeys(["arg0", "arg1", "arg2"]))
    assert unloaded_model.__exit__(arg0=None, arg1=None, arg2=None) is False


def plain_help(value):
    return pydoc.render_doc(value, renderer=pydoc.plaintext)


# Docstrings as help() shows them, each under its typed signature.
DOCSTRINGS = [
    (_vordapy.compile_model, "Compile a Vorda source file to a binary model (BIM) file."),
    (_vordapy.load_model, "Load a compiled binary model (BIM) file."),
    (_vordapy.execute_model, "Compile and execute a Vorda source file in one step."),
    (_vordapy.read_binary, "Read a file in Vorda binary format to a Python dictionary."),
    (_vordapy.from_binary, "Parse Vorda binary format bytes to a Python dictionary."),
    (_vordapy.remove_temp_directory, "Remove the Vorda temporary directory."),
    (_vordapy.Model.run, "Execute the model with optional input data."),
    (_vordapy.Model.get_annotations, "Retrieve model annotations (metadata)."),
    (_vordapy.Model.export_problem, "Export the active optimization problem to a file."),
    (_vordapy.Model.find_identifier, "Retrieve the value of a public Vorda entity from the model's dictionary."),
    (_vordapy.Config.set_default_stream, "Set the package-level default stream for all models. For per-model "
                                         "overrides, use Model.set_default_stream."),
]


@pytest.mark.parametrize("function, doc", DOCSTRINGS, ids=lambda v: getattr(v, "__name__", "doc"))
def test_help_shows_the_typed_signature_and_the_docstring(function, doc):
    (signature, docstring, _), = function.__nb_signature__
    assert docstring == doc
    shown = plain_help(function)
    assert signature.removeprefix("def ") in shown and doc in shown
    assert "object | None" not in signature or function is _vordapy.Model.find_identifier


@pytest.mark.parametrize("prop, doc", [
    (_vordapy.Model.name, "The model name as declared in the Vorda source."),
    (_vordapy.Model.symbols, "Per-model symbol registry for the `vordapy:` I/O driver."),
    (_vordapy.Config.bim_prefix, "List of prefixes for locating packages when compiling or loading."),
    (_vordapy.ProblemStatus.is_solution_optimal, "Whether the solution is optimal."),
], ids=lambda v: getattr(v, "__name__", "doc"))
def test_help_shows_the_docstrings_of_properties(prop, doc):
    assert prop.__doc__ == doc
    assert doc in plain_help(prop)


# Members without a given text carry one that says what they take, give
# and raise.
@pytest.mark.parametrize("function, parameters, sections", [
    (_vordapy.Model.__init__, ["arg"], ["Args:", "Raises:"]),
    (_vordapy.Model.__enter__, [], ["Returns:"]),
    (_vordapy.Model.__exit__, ["arg0", "arg1", "arg2"], ["Args:", "Returns:"]),
    (_vordapy.Model.__copy__, [], ["Returns:", "Raises:"]),
    (_vordapy.Model.__deepcopy__, ["arg"], ["Args:", "Returns:", "Raises:"]),
    (_vordapy.Config.__init__, [], []),
], ids=lambda v: getattr(v, "__qualname__", None) or getattr(v, "__name__", "x"))
def test_members_without_a_given_text_document_parameters_results_and_errors(function, parameters, sections):
    (_, docstring, _), = function.__nb_signature__
    assert docstring and all(section in docstring for section in sections)
    assert all(f"    {parameter}: " in docstring for parameter in parameters)
    assert docstring.splitlines()[0] in plain_help(function)
