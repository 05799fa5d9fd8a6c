"""Sphinx settings of the documentation site: the Markdown pages of docs/
(read by MyST) and an API reference made by autodoc from the package's
docstrings and the extension module's stubs.

Built by `tools/dev docs` (and, with warnings as errors, by `tools/dev test`)
with the freshly built package importable. Nothing is fetched: the build
needs no network.
"""

import importlib
import inspect
import pathlib
import re
import sys
import types

import _vordapy
import vordapy
from vordapy.highlight import VordaLexer

project = "vordapy"
release = vordapy.__version__
version = release
copyright = "the vordapy developers"

extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.napoleon"]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
root_doc = "index"
exclude_patterns: list[str] = []

# `:::{directive}` fences, so that the test of the documents' snippets,
# which reads every ``` fence, sees only code; anchors for `[...](#heading)`.
myst_enable_extensions = ["colon_fence"]
myst_heading_anchors = 4

# A fence without an info string is a Vorda model (as the snippet test
# reads it), and `fragment` marks partial Vorda code.
highlight_language = "vorda"
pygments_style = "sphinx"

html_theme = "alabaster"
html_title = f"vordapy {release}"
html_static_path: list[str] = []

autodoc_member_order = "bysource"
autodoc_typehints = "signature"
napoleon_google_docstring = True
napoleon_numpy_docstring = False
# `Attributes:` sections as fields of their class: the attributes
# themselves are documented as members too.
napoleon_use_ivar = True


def _module_stubs() -> pathlib.Path:
    """The stubs of the extension module: beside it in a build tree
    (python/CMakeLists.txt makes them), a stub-only package when installed."""
    here = pathlib.Path(_vordapy.__file__).parent
    for candidate in (here / "_vordapy.pyi", here / "_vordapy-stubs" / "__init__.pyi"):
        if candidate.is_file():
            return candidate
    raise RuntimeError(f"no stubs of _vordapy next to {_vordapy.__file__}: build the module first")


def _load_stubs(path: pathlib.Path) -> types.ModuleType:
    """The stubs run as a module: classes and functions with the module's
    docstrings and the signatures and types that type checkers see."""
    module = types.ModuleType("_vordapy")
    module.__file__ = str(path)
    exec(compile(path.read_text(encoding="utf-8"), str(path), "exec"), module.__dict__)
    return module


# The members of the two reference sections, which docs/reference.rst names
# by placeholders: every public name of the module, from its stubs, and the
# package's own names (its `__all__` without the module's re-exported ones).
_MODULE_NAMES = sorted(name for name in dir(_vordapy) if not name.startswith("_"))
_PACKAGE_NAMES = [name for name in vordapy.__all__ if name not in _MODULE_NAMES]

# The package's public submodules are imported now, with the real module,
# as the package itself is above.
for _source in sorted(pathlib.Path(vordapy.__file__).parent.glob("[!_]*.py")):
    importlib.import_module(f"vordapy.{_source.stem}")

# autodoc documents `_vordapy` from its stubs. The package is imported
# above with the real module; only autodoc's look-ups of `_vordapy` during
# the build see the stubs, and the real module is put back afterwards (its
# objects stay alive until the interpreter ends, as usual).
_REAL_MODULE = sys.modules["_vordapy"]
sys.modules["_vordapy"] = _load_stubs(_module_stubs())


def _data_directives(module: types.ModuleType, names: list[str]) -> str:
    """autodata directives for the data among `names` that have a value,
    which `:members:` leaves out when it cannot see them assigned in a
    source file (those with a type alone it finds). A value the stubs
    leave open (`...`) is not shown."""
    directives = []
    for name in names:
        value = vars(module).get(name, inspect.Parameter.empty)
        if value is inspect.Parameter.empty or inspect.isclass(value) or inspect.isroutine(value):
            continue
        directives.append(f".. autodata:: {module.__name__}.{name}" + ("\n   :no-value:" if value is ... else ""))
    return "\n\n".join(directives)


_MEMBER_LISTS = {
    "@module_names@": ", ".join(_MODULE_NAMES),
    "@module_data@": _data_directives(sys.modules["_vordapy"], _MODULE_NAMES),
    "@package_names@": ", ".join(_PACKAGE_NAMES),
    "@package_data@": _data_directives(vordapy, _PACKAGE_NAMES),
}


def _fill_member_lists(app, docname, source):
    if docname != "reference":
        return
    for placeholder, names in _MEMBER_LISTS.items():
        source[0] = source[0].replace(placeholder, names)


# The module's docstrings write code in single backticks, as Markdown does;
# made literals before napoleon reads them (it would take the colon in
# `vordapy:` for the end of a type).
_MARKDOWN_CODE = re.compile(r"(?<![`\w])`([^`\n]+)`(?![`\w])")


def _module_docstring_code(app, what, name, obj, options, lines):
    if name == "_vordapy" or name.startswith("_vordapy."):
        lines[:] = [_MARKDOWN_CODE.sub(r"``\1``", line) for line in lines]


def _no_type_docstring(app, what, name, obj, options, lines):
    # A value has no docstring of its own: `__doc__` of a number or a text
    # is that of its type, which says nothing about the value.
    if what == "data" and obj.__doc__ == type(obj).__doc__:
        lines.clear()


def _restore_module(app, exception):
    sys.modules["_vordapy"] = _REAL_MODULE


def setup(app):
    app.add_lexer("vorda", VordaLexer)
    app.add_lexer("fragment", VordaLexer)
    app.connect("source-read", _fill_member_lists)
    app.connect("autodoc-process-docstring", _module_docstring_code, priority=100)
    app.connect("autodoc-process-docstring", _no_type_docstring)
    app.connect("build-finished", _restore_module)
