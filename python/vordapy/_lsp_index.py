"""What the language server knows of a source: the compiler's source index
and the language's tables, read through the compiler library's C
functions (``KVALindexsource``, ``KVALgetlanguagetables`` in kval.h).

The compiler does all the reading of the source; this module only turns
its places (lines from 1, columns in bytes from 1) into positions in the
text (lines and characters from 0) and looks things up by position.
"""

from __future__ import annotations

import ctypes
import functools
import json
import os
from dataclasses import dataclass, field
from typing import Any

import _vordapy

__all__ = ["Span", "Declaration", "Reference", "Message", "SourceIndex", "LanguageTables",
           "index_source", "language_tables"]


@functools.cache
def _compiler() -> ctypes.CDLL:
    library = ctypes.CDLL(os.path.join(_vordapy.library_path, "libkval_mc.so"))
    library.KVALindexsource.restype = ctypes.c_char_p
    library.KVALindexsource.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
    library.KVALgetlanguagetables.restype = ctypes.c_char_p
    library.KVALgetlanguagetables.argtypes = []
    return library


@dataclass(frozen=True)
class Span:
    """A stretch of one line: line and characters from 0, ``end`` one past it."""

    line: int
    start: int
    end_line: int
    end: int

    def holds(self, line: int, character: int) -> bool:
        """Whether the position lies in the span (its end included, where a
        cursor right after a name stands)."""
        return (self.line, self.start) <= (line, character) <= (self.end_line, self.end)


@dataclass(frozen=True)
class Declaration:
    id: int
    name: str
    role: str          # entity, constant, parameter, routine, argument, local, index
    span: Span
    type: str
    element: str       # the kind whose attributes it has: decision, constraint, linear or ""
    public: bool
    index_sets: tuple[str, ...]
    comment: str
    container: str     # its routine, "" for the model
    # Where the name stops being known (line, character): a routine's end
    # for it and its parameters, a block's for a local, a statement's for
    # an index; None: the end of the source.
    scope_end: tuple[int, int] | None


@dataclass(frozen=True)
class Reference:
    span: Span
    decl: int | None
    builtin: str | None
    attribute: str | None
    of: str | None


@dataclass(frozen=True)
class Message:
    span: Span
    severity: str
    message: str


@dataclass
class SourceIndex:
    """The compiler's index of one text."""

    text: str
    messages: list[Message] = field(default_factory=list)
    declarations: list[Declaration] = field(default_factory=list)
    references: list[Reference] = field(default_factory=list)

    def declaration_at(self, line: int, character: int) -> Declaration | None:
        """The declaration named at the position: where it is declared, or
        where a use names it."""
        for d in self.declarations:
            if d.span.holds(line, character):
                return d
        reference = self.reference_at(line, character)
        if reference is not None and reference.decl is not None:
            return self.declarations[reference.decl]
        return None

    def reference_at(self, line: int, character: int) -> Reference | None:
        for r in self.references:
            if r.span.holds(line, character):
                return r
        return None

    def uses_of(self, decl: Declaration) -> list[Reference]:
        return [r for r in self.references if r.decl == decl.id]

    def visible_at(self, line: int) -> list[Declaration]:
        """The declarations a name at the line may mean: the model's, and
        the names of routines, blocks and loops the line is in."""
        def known(d: Declaration) -> bool:
            if d.container == "" and d.role not in ("index", "local"):
                return True
            return d.span.line <= line and (d.scope_end is None or line <= d.scope_end[0])
        return [d for d in self.declarations if known(d)]

    def declaration_named(self, name: str, line: int) -> Declaration | None:
        """The declaration a name at the line means (a routine's own names
        before the model's)."""
        found = [d for d in self.visible_at(line) if d.name == name]
        # The innermost: names of routines, blocks and loops before the model's.
        found.sort(key=lambda d: (d.scope_end is None, -d.span.line))
        return found[0] if found else None


class _Columns:
    """Byte columns of the compiler (from 1) to character offsets (from 0)."""

    def __init__(self, text: str) -> None:
        self.lines = text.split("\n")

    def character(self, line: int, column: int) -> int:
        if not 1 <= line <= len(self.lines):
            return max(column - 1, 0)
        raw = self.lines[line - 1].encode("utf-8")
        return len(raw[:max(column - 1, 0)].decode("utf-8", "replace"))

    def span(self, item: dict[str, Any]) -> Span:
        line, end_line = item["line"], item["end_line"]
        return Span(max(line - 1, 0), self.character(line, item["col"]),
                    max(end_line - 1, 0), self.character(end_line, item["end_col"]))


def index_source(text: str, options: str | None = None) -> SourceIndex:
    """The compiler's index of the text, compiled in memory (nothing is written).

    Raises:
        RuntimeError: the compiler refused the text (longer than 64 MiB).
    """
    raw = text.encode("utf-8")
    answer = _compiler().KVALindexsource(options.encode("utf-8") if options else None, raw, len(raw))
    if answer is None:
        from ._runtime import last_error
        raise RuntimeError(last_error() or "KVALindexsource failed")
    data = json.loads(answer.decode("utf-8", "replace"))
    columns = _Columns(text)
    index = SourceIndex(text)
    for m in data["diagnostics"]:
        index.messages.append(Message(columns.span(m), m["severity"], m["message"]))
    for d in data["declarations"]:
        scope_end = None
        if "scope_end_line" in d:
            end_line = d["scope_end_line"]
            scope_end = (end_line - 1, columns.character(end_line, d["scope_end_col"]))
        index.declarations.append(Declaration(
            d["id"], d["name"], d["role"], columns.span(d), d["type"], d["element"], d["public"],
            tuple(d["index_sets"]), d["comment"], d["container"], scope_end))
    for r in data["references"]:
        index.references.append(Reference(columns.span(r), r.get("decl"), r.get("builtin"),
                                          r.get("attribute"), r.get("of")))
    return index


@dataclass(frozen=True)
class Entry:
    """One entry of the language's tables."""

    name: str
    doc: str
    signature: str = ""
    of: str = ""          # attributes: decision, constraint, linear, problem
    type: str = ""        # problem facts and settings: the value's type
    run_parameter: bool = False


@dataclass(frozen=True)
class LanguageTables:
    keywords: tuple[str, ...]
    builtins: tuple[Entry, ...]      # builtin routines and predefined names
    attributes: tuple[Entry, ...]
    settings: tuple[Entry, ...]

    def builtin(self, name: str) -> Entry | None:
        return next((b for b in self.builtins if b.name == name), None)

    def attribute(self, name: str, of: str | None) -> Entry | None:
        """The attribute of that name of the kind (any kind when None)."""
        if of == "setting":
            return next((s for s in self.settings if s.name == name), None)
        return next((a for a in self.attributes if a.name == name and (not of or a.of == of)), None)


@functools.cache
def language_tables() -> LanguageTables:
    """The compiler's tables of keywords, builtins, attributes and settings."""
    data = json.loads(_compiler().KVALgetlanguagetables().decode("utf-8"))

    def entries(items: list[dict[str, Any]]) -> tuple[Entry, ...]:
        return tuple(Entry(i["name"], i["doc"], i.get("signature", ""), i.get("of", ""), i.get("type", ""),
                           i.get("run_parameter", False)) for i in items)

    return LanguageTables(tuple(data["keywords"]), entries(data["builtins"] + data["predefined"]),
                          entries(data["attributes"]), entries(data["settings"]))
