"""The Vorda language server, started by ``vordac lsp`` over stdio.

It speaks the Language Server Protocol (through pygls and lsprotocol) for
``.vd`` sources: the compiler's messages as the user types, hover,
go to definition, find references, the outline and completion. Everything
it knows of a source comes from the compiler, which compiles the text in
memory (``KVALindexsource``); nothing is written to disk.
"""

from __future__ import annotations

import asyncio
import sys
from dataclasses import dataclass
from typing import TYPE_CHECKING

from ._lsp_index import SourceIndex, Span, index_source, language_tables
from ._version import __version__

if TYPE_CHECKING:
    from lsprotocol import types
    from pygls.server import LanguageServer
    from pygls.workspace import TextDocument

__all__ = ["DEBOUNCE_SECONDS", "create_server", "serve"]

# How long the server waits after an edit before it compiles the text and
# publishes its messages: a burst of keystrokes is compiled once.
DEBOUNCE_SECONDS = 0.3

# The characters after which a client asks for completions by itself.
TRIGGER_CHARACTERS = ["."]


@dataclass
class _Indexed:
    version: int | None
    index: SourceIndex


class _Sources:
    """The index of every open document, made for its current text when
    first needed, and the last one that had declarations (a text with a
    syntax error has none: its neighbours' are the best guess)."""

    def __init__(self) -> None:
        self.current: dict[str, _Indexed] = {}
        self.last_good: dict[str, SourceIndex] = {}
        self.pending: dict[str, asyncio.Task[None]] = {}

    def store(self, uri: str, version: int | None, index: SourceIndex) -> None:
        self.current[uri] = _Indexed(version, index)
        if index.declarations or not index.messages:
            self.last_good[uri] = index

    def index(self, document: TextDocument) -> SourceIndex:
        found = self.current.get(document.uri)
        if found is None or found.version != document.version or found.index.text != document.source:
            self.store(document.uri, document.version, index_source(document.source))
        index = self.current[document.uri].index
        if not index.declarations and index.messages:
            return self.last_good.get(document.uri, index)
        return index

    def forget(self, uri: str) -> None:
        self.current.pop(uri, None)
        self.last_good.pop(uri, None)
        task = self.pending.pop(uri, None)
        if task is not None:
            task.cancel()


def create_server(debounce: float = DEBOUNCE_SECONDS) -> LanguageServer:
    """A language server for Vorda with every feature registered."""
    from lsprotocol import types
    from pygls.server import LanguageServer

    from . import _lsp_features as features

    server = LanguageServer("vorda", __version__, text_document_sync_kind=types.TextDocumentSyncKind.Incremental)
    sources = _Sources()
    tables = language_tables()

    def client_range(document: TextDocument, span: Span) -> types.Range:
        return document.position_codec.range_to_client_units(document.lines, features.to_range(span))

    def cursor(document: TextDocument, position: types.Position) -> types.Position:
        return document.position_codec.position_from_client_units(document.lines, position)

    def publish(document: TextDocument) -> None:
        index = sources.current[document.uri].index
        found = features.diagnostics(index)
        for d in found:
            d.range = document.position_codec.range_to_client_units(document.lines, d.range)
        server.publish_diagnostics(document.uri, found, version=document.version)

    async def compile_later(uri: str, wait: float) -> None:
        await asyncio.sleep(wait)
        document = server.workspace.get_text_document(uri)
        text, version = document.source, document.version
        # The compiler runs outside the event loop, which keeps answering.
        index = await asyncio.get_running_loop().run_in_executor(None, index_source, text)
        document = server.workspace.get_text_document(uri)
        if document.version != version or document.source != text:
            return  # a newer edit has its own turn
        sources.store(uri, version, index)
        publish(document)

    def schedule(uri: str, wait: float) -> None:
        task = sources.pending.pop(uri, None)
        if task is not None:
            task.cancel()
        sources.pending[uri] = asyncio.ensure_future(compile_later(uri, wait))

    @server.feature(types.TEXT_DOCUMENT_DID_OPEN)
    async def did_open(ls: LanguageServer, params: types.DidOpenTextDocumentParams) -> None:
        schedule(params.text_document.uri, 0)

    @server.feature(types.TEXT_DOCUMENT_DID_CHANGE)
    async def did_change(ls: LanguageServer, params: types.DidChangeTextDocumentParams) -> None:
        schedule(params.text_document.uri, debounce)

    @server.feature(types.TEXT_DOCUMENT_DID_SAVE)
    async def did_save(ls: LanguageServer, params: types.DidSaveTextDocumentParams) -> None:
        schedule(params.text_document.uri, 0)

    @server.feature(types.TEXT_DOCUMENT_DID_CLOSE)
    def did_close(ls: LanguageServer, params: types.DidCloseTextDocumentParams) -> None:
        sources.forget(params.text_document.uri)
        ls.publish_diagnostics(params.text_document.uri, [])

    @server.feature(types.TEXT_DOCUMENT_HOVER)
    def hover(ls: LanguageServer, params: types.HoverParams) -> types.Hover | None:
        document = ls.workspace.get_text_document(params.text_document.uri)
        at = cursor(document, params.position)
        found = features.hover(sources.index(document), tables, at.line, at.character)
        if found is not None and found.range is not None:
            found.range = document.position_codec.range_to_client_units(document.lines, found.range)
        return found

    @server.feature(types.TEXT_DOCUMENT_DEFINITION)
    def definition(ls: LanguageServer, params: types.DefinitionParams) -> types.Location | None:
        document = ls.workspace.get_text_document(params.text_document.uri)
        at = cursor(document, params.position)
        span = features.definition(sources.index(document), at.line, at.character)
        return None if span is None else types.Location(document.uri, client_range(document, span))

    @server.feature(types.TEXT_DOCUMENT_REFERENCES)
    def references(ls: LanguageServer, params: types.ReferenceParams) -> list[types.Location]:
        document = ls.workspace.get_text_document(params.text_document.uri)
        at = cursor(document, params.position)
        spans = features.references(sources.index(document), at.line, at.character,
                                    params.context.include_declaration)
        return [types.Location(document.uri, client_range(document, s)) for s in spans]

    @server.feature(types.TEXT_DOCUMENT_DOCUMENT_SYMBOL)
    def document_symbols(ls: LanguageServer, params: types.DocumentSymbolParams) -> list[types.DocumentSymbol]:
        document = ls.workspace.get_text_document(params.text_document.uri)
        symbols = features.document_symbols(sources.index(document))
        pending = list(symbols)
        while pending:
            symbol = pending.pop()
            symbol.range = document.position_codec.range_to_client_units(document.lines, symbol.range)
            symbol.selection_range = document.position_codec.range_to_client_units(document.lines,
                                                                                   symbol.selection_range)
            pending.extend(symbol.children or [])
        return symbols

    @server.feature(types.TEXT_DOCUMENT_COMPLETION, types.CompletionOptions(trigger_characters=TRIGGER_CHARACTERS))
    def completion(ls: LanguageServer, params: types.CompletionParams) -> types.CompletionList:
        document = ls.workspace.get_text_document(params.text_document.uri)
        at = cursor(document, params.position)
        line_text = document.lines[at.line][:at.character] if at.line < len(document.lines) else ""
        items = features.completions(sources.index(document), tables, line_text, at.line)
        return types.CompletionList(is_incomplete=False, items=items)

    return server


def serve() -> int:
    """Runs the language server on the standard input and output until the
    client ends it; the exit status (0 after an orderly shutdown)."""
    try:
        server = create_server()
    except ImportError as missing:
        print(f"vordac lsp: the language server needs pygls and lsprotocol ({missing})", file=sys.stderr)
        return 1
    server.start_io()
    return 0


if __name__ == "__main__":
    sys.exit(serve())
