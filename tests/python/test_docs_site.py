"""The documentation site builds from docs/ with every warning an error: the
guides in the table of contents, a reference made from the package's
docstrings and the module's stubs, Vorda code highlighted by the package's
lexer, and nothing written into the source tree."""

import os
import re
import subprocess
import sys

import pytest

from test_docs import ROOT

DOCS = ROOT / "docs"


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    out = tmp_path_factory.mktemp("site")
    before = sorted(p.relative_to(DOCS) for p in DOCS.rglob("*"))
    # Sphinx in a child, as `tools/dev docs` runs it, with the package the
    # tests import; leak checks of a sanitized run are off there (Sphinx,
    # docutils and Pygments keep their state to the end on purpose).
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    built = subprocess.run(
        [sys.executable, "-m", "sphinx", "-W", "--keep-going", "-q", "-E", "-b", "html",
         "-d", str(out / "doctrees"), str(DOCS), str(out / "html")],
        capture_output=True, text=True, timeout=240, env=env)
    assert built.returncode == 0, built.stderr
    assert sorted(p.relative_to(DOCS) for p in DOCS.rglob("*")) == before, "the build wrote into docs/"
    return out / "html"


def page(site, name):
    return (site / f"{name}.html").read_text(encoding="utf-8")


@pytest.mark.timeout(300)
def test_the_index_leads_to_every_guide_and_the_reference(site):
    index = page(site, "index")
    for name in ("language", "python", "howto", "security", "api", "reference"):
        assert f'href="{name}.html"' in index, name


def described(section):
    """The names that a section of the reference describes (each object's
    own name, as its signature shows it)."""
    return set(re.findall(r'<span class="sig-name descname"><span class="pre">(\w+)</span>', section))


@pytest.mark.timeout(300)
def test_the_reference_comes_from_the_docstrings_and_the_stubs(site):
    reference = page(site, "reference")
    package = reference[reference.index('id="module-vordapy"'):reference.index('id="module-_vordapy"')]
    module = reference[reference.index('id="module-_vordapy"'):reference.index('id="module-vordapy.highlight"')]
    # The package's own, from its docstrings; the module's names once, from
    # its stubs: classes, methods, typed properties and data.
    assert {"run", "from_source", "RunError", "solve_info", "OUTCOMES", "__version__"} <= described(package)
    assert "Run a loaded model and return the data it wrote to" in package
    assert {"Model", "run", "name", "compile_model", "config", "version", "ExecStatus"} <= described(module)
    assert not described(package) & {"Model", "compile_model", "config", "Config"}
    name = module[module.index('descname"><span class="pre">name</span>'):]
    assert "The model name as declared in the Vorda source." in name[:3000]
    assert "None" in name[:name.index("The model name")]  # its type from the stubs, str | None


@pytest.mark.timeout(300)
def test_vorda_code_is_highlighted_by_the_package_lexer(site):
    language = page(site, "language")
    assert language.count('class="highlight-vorda') > 10 and 'class="highlight-fragment' in language
    assert '<span class="kd">public</span>' in language           # Keyword.Declaration
    assert '<span class="na">sol</span>' in language              # Name.Attribute
    assert 'class="err"' not in language
