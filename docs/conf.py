"""Sphinx settings of the documentation site: the Markdown pages of docs/
(read by MyST) and an API reference made by autodoc from the package's
docstrings and the extension module's stubs.

Built by `tools/dev docs` (and, with warnings as errors, by `tools/dev test`)
with the freshly built package importable. Nothing is fetched: the build
needs no network.
"""

import importlib.util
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
    spec = importlib.util.spec_from_loader("_vordapy", loader=None, origin=str(path))
    assert spec is not None
    module = importlib.util.module_from_spec(spec)
    module.__file__ = str(path)
    exec(compile(path.read_text(encoding="utf-8"), str(path), "exec"), module.__dict__)
    return module


# The module's names that the package re-exports: documented once, from
# the stubs, not again among the package's own (whose automodule takes the
# imported members: the package's functions live in private submodules).
_MODULE_NAMES = frozenset(name for name in dir(_vordapy) if not name.startswith("__"))

# autodoc documents `_vordapy` from its stubs. The package is imported
# above with the real module; only autodoc's look-ups of `_vordapy` during
# the build see the stubs, and the real module is put back afterwards (its
# objects stay alive until the interpreter ends, as usual).
_REAL_MODULE = sys.modules["_vordapy"]
sys.modules["_vordapy"] = _load_stubs(_module_stubs())


def _skip_reexported(app, what, name, obj, skip, options):  # noqa: ANN001, ANN202 (Sphinx's event signature)
    if what == "module" and options.get("imported_members") and name in _MODULE_NAMES:
        return True
    return None


# The module's docstrings write code in single backticks, as Markdown does;
# made literals before napoleon reads them (it would take the colon in
# `vordapy:` for the end of a type).
_MARKDOWN_CODE = re.compile(r"(?<![`\w])`([^`\n]+)`(?![`\w])")


def _module_docstring_code(app, what, name, obj, options, lines):  # noqa: ANN001, ANN202
    if name == "_vordapy" or name.startswith("_vordapy."):
        lines[:] = [_MARKDOWN_CODE.sub(r"``\1``", line) for line in lines]


def _restore_module(app, exception):  # noqa: ANN001, ANN202
    sys.modules["_vordapy"] = _REAL_MODULE


def setup(app):  # noqa: ANN001, ANN201
    app.add_lexer("vorda", VordaLexer)
    app.add_lexer("fragment", VordaLexer)
    app.connect("autodoc-skip-member", _skip_reexported)
    app.connect("autodoc-process-docstring", _module_docstring_code, priority=100)
    app.connect("build-finished", _restore_module)
