"""The language server as an editor sees it: `vordac lsp` started as a
process (the same command as `python -m vordapy lsp`), spoken to over
stdio with pygls' client, on a facility-location model."""

import asyncio
import os
import pathlib
import sys

import pytest
from lsprotocol import types
from pygls.lsp.client import BaseLanguageClient

ROOT = pathlib.Path(__file__).resolve().parents[2]
FACILITY = (ROOT / "kval" / "tests" / "data" / "facility.vd").read_text()
URI = "file:///models/facility.vd"
LINES = FACILITY.split("\n")

# Longer than the server's wait after an edit, with room for a slow machine
# (a sanitizer build starts the server's interpreter slowly).
PUBLISH_TIMEOUT = 20
# A session waits for several answers, each within PUBLISH_TIMEOUT.
pytestmark = pytest.mark.timeout(90)


def at(line, word, nth=0):
    """The position of the nth `word` on a line (0-based, as LSP counts)."""
    text = LINES[line]
    column = -1
    for _ in range(nth + 1):
        column = text.index(word, column + 1)
    return types.Position(line, column)


class Session:
    """A client talking to a running server, with the diagnostics it was sent."""

    def __init__(self, client, published):
        self.client = client
        self.published = published
        self.version = 1

    def open(self, text=FACILITY):
        self.client.text_document_did_open(types.DidOpenTextDocumentParams(
            types.TextDocumentItem(uri=URI, language_id="vorda", version=self.version, text=text)))

    def change(self, *changes):
        self.version += 1
        self.client.text_document_did_change(types.DidChangeTextDocumentParams(
            types.VersionedTextDocumentIdentifier(uri=URI, version=self.version), list(changes)))

    def replace_all(self, text):
        self.change(types.TextDocumentContentChangeWholeDocument(text=text))

    async def diagnostics(self, version=None):
        """The diagnostics published for the version (default: the last one)."""
        want = self.version if version is None else version
        while True:
            params = await asyncio.wait_for(self.published.get(), PUBLISH_TIMEOUT)
            if params.version == want:
                return list(params.diagnostics)

    def doc(self):
        return types.TextDocumentIdentifier(uri=URI)

    async def hover(self, position):
        found = await self.client.text_document_hover_async(types.HoverParams(self.doc(), position))
        return found.contents.value if found else None

    async def definition(self, position):
        return await self.client.text_document_definition_async(types.DefinitionParams(self.doc(), position))

    async def references(self, position, declaration=True):
        found = await self.client.text_document_references_async(types.ReferenceParams(
            context=types.ReferenceContext(include_declaration=declaration), text_document=self.doc(),
            position=position))
        return sorted((r.range.start.line, r.range.start.character, r.range.end.character) for r in found)

    async def completion(self, position):
        found = await self.client.text_document_completion_async(types.CompletionParams(self.doc(), position))
        return {item.label: item for item in found.items}


def talk(body):
    """Runs `body(session)` against a fresh server process; the server is
    shut down and gone when it returns."""

    async def main():
        client = BaseLanguageClient("vordapy-tests", "1")
        published = asyncio.Queue()

        @client.feature(types.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS)
        def on_diagnostics(params):
            published.put_nowait(params)

        env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
        await client.start_io(sys.executable, "-m", "vordapy", "lsp", env=env)
        try:
            await asyncio.wait_for(client.initialize_async(types.InitializeParams(
                capabilities=types.ClientCapabilities(), process_id=os.getpid())), PUBLISH_TIMEOUT)
            client.initialized(types.InitializedParams())
            await body(Session(client, published))
            await asyncio.wait_for(client.shutdown_async(None), PUBLISH_TIMEOUT)
            client.exit(None)
            await asyncio.wait_for(client._server.wait(), PUBLISH_TIMEOUT)
            assert client._server.returncode == 0
        finally:
            await client.stop()

    asyncio.run(main())


def test_diagnostics_follow_the_text_as_it_is_edited():
    async def body(s):
        s.open()
        assert await s.diagnostics() == []

        # An incremental edit: `demand[c]` of the serve constraint misspelt.
        line = 25
        start = at(line, "demand")
        s.change(types.TextDocumentContentChangePartial(
            range=types.Range(start, types.Position(line, start.character + len("demand"))), text="demnd"))
        [found] = await s.diagnostics()
        assert found.message == "undeclared name 'demnd'"
        assert found.severity == types.DiagnosticSeverity.Error
        assert found.range == types.Range(start, types.Position(line, start.character + 5))

        # A burst of edits is compiled once, for its last text.
        burst = s.version
        for extra in ("x", "xy", "xyz"):
            s.replace_all(FACILITY + f"writeln({extra});\n")
        last = len(LINES) - 1
        [found] = await s.diagnostics()
        assert found.message == "undeclared name 'xyz'"
        assert found.range.start == types.Position(last, len("writeln("))
        seen = []
        while not s.published.empty():
            seen.append(s.published.get_nowait().version)
        assert not set(seen) & {burst + 1, burst + 2}

        # Characters, not bytes: the string holds letters of two and three bytes.
        s.replace_all(FACILITY + 'writeln("coût €", nope);\n')
        [found] = await s.diagnostics()
        assert found.range.start == types.Position(last, len('writeln("coût €", '))
        assert found.range.end.character == found.range.start.character + len("nope")

        # A syntax error names the token.
        s.replace_all(FACILITY.replace("problem.time_limit := 10;", "problem.time_limit := ;"))
        [found] = await s.diagnostics()
        assert "an expression expected" in found.message
        assert found.range.start == types.Position(30, len("problem.time_limit := "))

        s.replace_all(FACILITY)
        assert await s.diagnostics() == []

    talk(body)


# (line, word on it, what the hover text holds)
HOVERS = [
    (28, "ship", ["public ship: array(s in SITES, c in CUSTOMERS) of decision bounds(0, demand[c])", "index sets: `SITES`, `CUSTOMERS`"]),
    (21, "fixed", ["public fixed: array(SITES) of real", "the cost of opening a site"]),
    (20, "cost", ["public cost: array(SITES, CUSTOMERS) of real", "per unit shipped"]),
    # An entity named like a builtin is the entity; @doc is its comment.
    (28, "open", ["public open: array(SITES) of decision binary", "1 when the site opens"]),
    (17, "MAX_SITES", ["param MAX_SITES: integer", "parameter of the model"]),
    (21, "shipping", ["local shipping: linear", "local of total_cost"]),
    (31, "total_cost", ["func total_cost(): linear", "routine"]),
    (32, "writeln", ["writeln([s: stream,] v, ...)", "builtin", "ends the line"]),
    (17, "sum", ["sum(i in S [| cond], ...) expr", "The sum of expr"]),
    (33, "sol", ["attribute of a decision", "value in the last solution"]),
    (30, "time_limit", ["solver setting", "seconds", "Run parameter: `solver.time_limit`"]),
    (32, "objval", ["problem.objval: real", "objective value"]),
]


def test_hover_shows_declarations_builtins_and_attributes():
    async def body(s):
        s.open()
        for line, word, fragments in HOVERS:
            text = await s.hover(at(line, word))
            assert text is not None, word
            for fragment in fragments:
                assert fragment in text, (word, fragment, text)
        assert await s.hover(types.Position(2, 0)) is None  # an empty line

    talk(body)


def test_definition_and_references_of_entities_parameters_routines_and_indices():
    async def body(s):
        s.open()
        demand_use = at(28, "demand")
        found = await s.definition(demand_use)
        assert found.uri == URI and found.range == types.Range(at(8, "demand"), types.Position(8, 13))
        assert await s.references(demand_use) == [(8, 7, 13), (10, 46, 52), (14, 69, 75), (25, 44, 50),
                                                   (28, 30, 36)]
        assert len(await s.references(demand_use, declaration=False)) == 4

        # The index name of the array and its use in the bounds.
        bound_c = at(14, "c", 3)
        assert LINES[14][bound_c.character - 7:bound_c.character + 2] == "demand[c]"
        assert (await s.definition(bound_c)).range.start == at(14, "c in")
        # A loop's own index, and the routine's local.
        loop_c = at(27, "c")
        assert await s.references(loop_c) == [(27, 16, 17), (28, 10, 11), (28, 24, 25), (28, 37, 38)]
        assert (await s.definition(at(21, "shipping"))).range.start == at(20, "shipping")
        assert (await s.definition(at(31, "total_cost"))).range.start == at(19, "total_cost")
        assert await s.references(at(3, "MAX_SITES")) == [(3, 6, 15), (17, 52, 61)]
        assert await s.definition(at(32, "writeln")) is None  # builtins have no place in the source

    talk(body)


def test_the_outline_lists_parameters_entities_and_routines():
    async def body(s):
        s.open()
        symbols = await s.client.text_document_document_symbol_async(types.DocumentSymbolParams(s.doc()))
        names = [x.name for x in symbols]
        assert names == ["MAX_SITES", "SITES", "CUSTOMERS", "fixed", "demand", "cost", "open", "ship", "serve",
                         "link", "few", "total_cost"]
        kinds = {x.name: x.kind for x in symbols}
        assert kinds["ship"] == types.SymbolKind.Array and kinds["total_cost"] == types.SymbolKind.Function
        routine = symbols[-1]
        assert [c.name for c in routine.children] == ["shipping"]
        assert routine.range.start.line == 19 and routine.range.end.line == 22
        assert routine.selection_range == types.Range(at(19, "total_cost"), types.Position(19, 15))

    talk(body)


VARIABLE_ATTRIBUTES = {"sol", "redcost", "lb", "ub", "start", "cost_lo", "cost_hi"}
CONSTRAINT_ATTRIBUTES = {"dual", "slack", "activity", "rhs_lo", "rhs_hi"}


def test_completion_of_names_builtins_keywords_attributes_and_settings():
    async def body(s):
        s.open(FACILITY + "\n")
        end = types.Position(len(LINES), 0)
        everything = await s.completion(end)
        for label in ("demand", "ship", "total_cost", "MAX_SITES", "writeln", "sum", "minimise", "while", "end"):
            assert label in everything, label
        assert "shipping" not in everything  # a local of the routine
        assert everything["writeln"].kind == types.CompletionItemKind.Function
        assert everything["minimise"].kind == types.CompletionItemKind.Keyword
        inside = await s.completion(types.Position(21, 0))
        assert "shipping" in inside
        # A loop's index inside the loop, not after it.
        assert "c" in await s.completion(types.Position(25, 2))
        assert "c" not in everything

        async def after(text):
            s.replace_all(FACILITY + text)
            return set(await s.completion(types.Position(len(LINES) - 1, len(text))))

        # While the line is being written the source does not compile: the
        # last index that did tells what `ship` is.
        assert await after("x := ship[s, c].") == VARIABLE_ATTRIBUTES
        assert await after("writeln(serve[c].d") == CONSTRAINT_ATTRIBUTES
        assert await after("writeln(few.") == CONSTRAINT_ATTRIBUTES
        problem = await after("problem.")
        assert {"objval", "status", "iis", "time_limit", "mip_gap", "outcome_handled"} <= problem
        assert "sol" not in problem
        settings = await after("// solver.")
        assert {"time_limit", "mip_gap", "threads", "node_limit"} <= settings
        assert "outcome_handled" not in settings  # no run parameter

    talk(body)


def test_vordac_lsp_help_names_the_command(capsys):
    from vordapy._cli import main
    with pytest.raises(SystemExit) as leaving:
        main(["lsp", "--help"])
    assert leaving.value.code == 0
    assert "usage: vordac lsp" in capsys.readouterr().out
