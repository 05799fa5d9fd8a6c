"""The language server's answers, made from the compiler's source index and
tables: hover texts, definitions and references, the outline and
completions. Positions here are lines and characters from 0 in the text's
own characters; the server converts them to the client's units."""

from __future__ import annotations

import re

from lsprotocol import types

from ._lsp_index import Declaration, LanguageTables, SourceIndex, Span

__all__ = ["to_range", "diagnostics", "hover", "definition", "references", "document_symbols", "completions"]

_SEVERITIES = {"error": types.DiagnosticSeverity.Error, "warning": types.DiagnosticSeverity.Warning,
               "information": types.DiagnosticSeverity.Information}


def to_range(span: Span) -> types.Range:
    return types.Range(types.Position(span.line, span.start), types.Position(span.end_line, span.end))


def diagnostics(index: SourceIndex) -> list[types.Diagnostic]:
    """Every message of the compiler, with its range and severity."""
    return [types.Diagnostic(range=to_range(m.span), message=m.message, source="vordac",
                             severity=_SEVERITIES.get(m.severity, types.DiagnosticSeverity.Error))
            for m in index.messages]


# ---- hover ------------------------------------------------------------------

def _declaration_line(d: Declaration) -> str:
    """The declaration as a source would write it."""
    visibility = "public " if d.public else "private "
    if d.role == "routine":
        return (visibility if d.public else "") + d.type
    if d.role == "parameter":
        return f"param {d.name}: {d.type}"
    if d.role == "constant":
        return f"{visibility}const {d.name}: {d.type}"
    if d.role == "entity":
        return f"{visibility}{d.name}: {d.type}"
    if d.role == "local":
        return f"local {d.name}: {d.type}" if d.type else f"local {d.name}"
    return f"{d.name}: {d.type}" if d.type else d.name


_ROLE_TEXT = {"entity": "entity", "constant": "constant", "parameter": "parameter of the model",
              "routine": "routine", "argument": "parameter", "local": "local", "index": "index"}


def _declaration_hover(d: Declaration) -> str:
    role = _ROLE_TEXT.get(d.role, d.role)
    if d.container:
        role += f" of {d.container}"
    parts = [f"```vorda\n{_declaration_line(d)}\n```", f"*{role}*"]
    if d.index_sets:
        parts.append("index sets: " + ", ".join(f"`{s}`" for s in d.index_sets))
    if d.comment:
        parts.append(d.comment)
    return "\n\n".join(parts)


def hover(index: SourceIndex, tables: LanguageTables, line: int, character: int) -> types.Hover | None:
    """An entity's declaration, a builtin's signature and doc, an attribute's meaning."""
    reference = index.reference_at(line, character)
    text: str | None = None
    span: Span | None = None
    if reference is not None:
        span = reference.span
        if reference.decl is not None:
            text = _declaration_hover(index.declarations[reference.decl])
        elif reference.builtin:
            entry = tables.builtin(reference.builtin)
            if entry is not None:
                text = f"```vorda\n{entry.signature}\n```\n\n*builtin*\n\n{entry.doc}"
        elif reference.attribute:
            text = _attribute_hover(tables, reference.attribute, reference.of)
    if text is None:
        declared = next((d for d in index.declarations if d.span.holds(line, character)), None)
        if declared is None:
            return None
        span, text = declared.span, _declaration_hover(declared)
    if text is None or span is None:
        return None
    return types.Hover(contents=types.MarkupContent(kind=types.MarkupKind.Markdown, value=text), range=to_range(span))


def _attribute_hover(tables: LanguageTables, name: str, of: str | None) -> str | None:
    entry = tables.attribute(name, of)
    if entry is None:
        return None
    if of == "setting":
        text = f"```vorda\nproblem.{name} := {entry.type}\n```\n\n*solver setting*\n\n{entry.doc}"
        if entry.run_parameter:
            text += f"\n\nRun parameter: `solver.{name}`"
        return text
    if entry.of == "problem":
        return f"```vorda\nproblem.{name}: {entry.type}\n```\n\n*fact of the problem*\n\n{entry.doc}"
    return f"```vorda\n.{name}\n```\n\n*attribute of a {entry.of}*\n\n{entry.doc}"


# ---- definitions and references ---------------------------------------------------

def definition(index: SourceIndex, line: int, character: int) -> Span | None:
    decl = index.declaration_at(line, character)
    return decl.span if decl is not None else None


def references(index: SourceIndex, line: int, character: int, with_declaration: bool) -> list[Span]:
    decl = index.declaration_at(line, character)
    if decl is None:
        return []
    spans = [r.span for r in index.uses_of(decl)]
    return ([decl.span] if with_declaration else []) + spans


# ---- the outline ----------------------------------------------------------------

_SYMBOL_KINDS = {"entity": types.SymbolKind.Variable, "constant": types.SymbolKind.Constant,
                 "parameter": types.SymbolKind.Property, "routine": types.SymbolKind.Function,
                 "argument": types.SymbolKind.Variable, "local": types.SymbolKind.Variable}


def _symbol_kind(d: Declaration) -> types.SymbolKind:
    if d.role == "entity" and d.type.startswith(("array", "sparse array")):
        return types.SymbolKind.Array
    if d.role == "entity" and d.type.startswith(("set", "range")):
        return types.SymbolKind.Enum
    return _SYMBOL_KINDS.get(d.role, types.SymbolKind.Variable)


def document_symbols(index: SourceIndex) -> list[types.DocumentSymbol]:
    """The model's parameters, entities and routines (with their parameters
    and locals), in the order of the source."""
    out: list[types.DocumentSymbol] = []
    for d in index.declarations:
        if d.container or d.role in ("index", "local"):
            continue
        whole = d.span
        children: list[types.DocumentSymbol] | None = None
        if d.role == "routine":
            if d.scope_end is not None:
                whole = Span(d.span.line, d.span.start, d.scope_end[0], d.scope_end[1] + len("end"))
            children = [types.DocumentSymbol(name=c.name, kind=_symbol_kind(c), range=to_range(c.span),
                                             selection_range=to_range(c.span), detail=c.type or None)
                        for c in index.declarations if c.container == d.name and c.role in ("argument", "local")]
        out.append(types.DocumentSymbol(name=d.name, kind=_symbol_kind(d), range=to_range(whole),
                                        selection_range=to_range(d.span), detail=d.type or None,
                                        children=children))
    return out


# ---- completion -----------------------------------------------------------------

# What stands before the cursor: `NAME.` or `...].` and the part of the
# attribute's name typed so far.
_AFTER_DOT = re.compile(r"(?:([A-Za-z_]\w*)|(\]))\s*\.\s*(\w*)$")


def _name_before_brackets(text: str) -> str | None:
    """For `ship[p, m]` ending the text: `ship`."""
    depth = 0
    for i in range(len(text) - 1, -1, -1):
        if text[i] == "]":
            depth += 1
        elif text[i] == "[":
            depth -= 1
            if depth == 0:
                found = re.search(r"([A-Za-z_]\w*)\s*$", text[:i])
                return found.group(1) if found else None
    return None


def completions(index: SourceIndex, tables: LanguageTables, line_text: str, line: int) -> list[types.CompletionItem]:
    """What may be written at the cursor, given the line's text up to it."""
    after_dot = _AFTER_DOT.search(line_text)
    if after_dot is not None:
        base = after_dot.group(1)
        if base is None:
            base = _name_before_brackets(line_text[:after_dot.start(2) + 1])
        return _attribute_completions(index, tables, base, line)
    items: list[types.CompletionItem] = []
    seen: set[str] = set()
    for d in sorted(index.visible_at(line), key=lambda d: (d.scope_end is None, -d.span.line)):
        if d.name in seen:
            continue
        seen.add(d.name)
        kind = types.CompletionItemKind.Function if d.role == "routine" else (
            types.CompletionItemKind.Constant if d.role in ("constant", "parameter") else
            types.CompletionItemKind.Variable)
        items.append(types.CompletionItem(label=d.name, kind=kind, detail=_declaration_line(d),
                                          documentation=d.comment or None))
    for entry in tables.builtins:
        if entry.name not in seen:
            items.append(types.CompletionItem(label=entry.name, kind=types.CompletionItemKind.Function,
                                              detail=entry.signature, documentation=entry.doc))
    items += [types.CompletionItem(label=k, kind=types.CompletionItemKind.Keyword) for k in tables.keywords]
    return items


def _attribute_completions(index: SourceIndex, tables: LanguageTables, base: str | None,
                           line: int) -> list[types.CompletionItem]:
    decl = index.declaration_named(base, line) if base else None
    items: list[types.CompletionItem] = []
    if decl is None and base == "solver":
        # Run parameters: solver.NAME=value.
        return [types.CompletionItem(label=s.name, kind=types.CompletionItemKind.Property,
                                     detail=f"solver.{s.name}: {s.type}", documentation=s.doc)
                for s in tables.settings if s.run_parameter]
    if decl is None and base == "problem":
        items += [types.CompletionItem(label=a.name, kind=types.CompletionItemKind.Field,
                                       detail=f"problem.{a.name}: {a.type}", documentation=a.doc)
                  for a in tables.attributes if a.of == "problem"]
        items += [types.CompletionItem(label=s.name, kind=types.CompletionItemKind.Property,
                                       detail=f"problem.{s.name} := {s.type} (solver setting)", documentation=s.doc)
                  for s in tables.settings]
        return items
    kinds = {decl.element} if decl is not None and decl.element else {"decision", "constraint"}
    return [types.CompletionItem(label=a.name, kind=types.CompletionItemKind.Field,
                                 detail=f".{a.name} ({a.of})", documentation=a.doc)
            for a in tables.attributes if a.of in kinds]
