"""Every fenced snippet of README.md and docs/*.md is executed, so that none
can drift from what the package does.

A snippet's info string (the text after the opening fence) says what it is:

- ``python``: Python code, run in order with the document's other Python
  snippets (one namespace per document) in a scratch folder that is the
  working directory and the runtime's default working directory; it fails
  when it raises or when a compile, load or run reports a failure on the
  error stream, unless it catches ``vp.RunError`` or ``vp.CompileError``
  (a failure shown on purpose);
- ``vorda``, or nothing: a complete model, compiled and run; the run must
  end OK with exit code 0 and use all of its input (``vp.run`` with
  ``check=True``);
- ``fragment``: deliberately partial model code (a syntax sketch, an
  excerpt): not compiled;
- ``text``: output, messages, command lines or data: not run.

``file=NAME`` after the kind also saves the snippet as NAME in the scratch
folder, for later snippets to use (a model that Python compiles, a data
block that a model reads); such a model is compiled but not run on its own
(the Python snippets that use it give it its input). Snippets are taken in
document order.
"""

import pathlib
import re
from dataclasses import dataclass

import pytest

import vordapy as vp

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCUMENTS = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
KINDS = {"python", "vorda", "fragment", "text"}
FENCE = re.compile(r"^```(?P<info>.*)$")
# Messages of a failed compile, load or run, and of input a run could not use.
FAILURE_MESSAGE = re.compile(r"(^|: )(run-time )?error: |^vordapy: |^vorda: cannot load")
# A Python snippet that shows a failure on purpose catches the package's exception.
DELIBERATE_FAILURE = re.compile(r"except \(?vp\.(RunError|CompileError)")


@dataclass
class Snippet:
    line: int  # of the opening fence, from 1
    kind: str
    file: str | None
    text: str


def snippets(path):
    lines = path.read_text(encoding="utf-8").splitlines()
    found, index = [], 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        words = opening["info"].split()
        kind = words[0] if words else "vorda"
        file = next((w.removeprefix("file=") for w in words[1:] if w.startswith("file=")), None)
        end = next((i for i in range(index + 1, len(lines)) if lines[i].startswith("```")), None)
        assert end is not None, f"{path.name}:{index + 1}: unclosed fence"
        found.append(Snippet(index + 1, kind, file, "\n".join(lines[index + 1:end]) + "\n"))
        index = end + 1
    return found


@pytest.fixture
def scratch(tmp_path, monkeypatch):
    saved = vp.config.default_working_directory
    monkeypatch.chdir(tmp_path)
    vp.config.default_working_directory = str(tmp_path)
    yield tmp_path
    vp.config.default_working_directory = saved


def run_model(snippet, where):
    with vp.from_source(snippet.text, name=f"{where.replace(':', '_').replace('.', '_')}") as model:
        vp.run(model)
        assert model.exit_code == 0, f"{where}: the model ended with exit code {model.exit_code}"


@pytest.mark.parametrize("path", DOCUMENTS, ids=lambda p: p.relative_to(ROOT).as_posix())
def test_every_snippet_runs(path, scratch, capsys):
    namespace = {"__name__": f"doc_{path.stem}"}
    found = snippets(path)
    for snippet in found:
        where = f"{path.name}:{snippet.line}"
        assert snippet.kind in KINDS, f"{where}: unknown snippet kind '{snippet.kind}' (one of {sorted(KINDS)})"
        if snippet.file:
            (scratch / snippet.file).write_text(snippet.text, encoding="utf-8")
        try:
            if snippet.kind == "python":
                exec(compile(snippet.text, where, "exec"), namespace)
            elif snippet.kind == "vorda" and snippet.file:
                vp.compile(scratch / snippet.file, scratch / "compiled-snippet.bim")
            elif snippet.kind == "vorda":
                run_model(snippet, where)
        except Exception as failure:
            pytest.fail(f"{where}: {snippet.kind} snippet failed: {type(failure).__name__}: {failure}")
        # A run of the module's Model.run that failed raises nothing; its
        # messages on the error stream tell.
        complaints = [line for line in capsys.readouterr().err.splitlines() if FAILURE_MESSAGE.search(line)]
        if not DELIBERATE_FAILURE.search(snippet.text):
            assert not complaints, f"{where}: {snippet.kind} snippet reported failures: {complaints}"


def test_snippet_kinds_are_recognised(tmp_path):
    # The reader itself: an info string picks the kind and the file name.
    path = tmp_path / "probe.md"
    path.write_text("a\n```python file=x.py\nprint(1)\n```\n```\nmodel M;\n```\n```text\nout\n```\n")
    assert [(s.line, s.kind, s.file, s.text) for s in snippets(path)] == [
        (2, "python", "x.py", "print(1)\n"), (5, "vorda", None, "model M;\n"), (8, "text", None, "out\n")]
