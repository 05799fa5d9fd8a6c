"""The Pygments lexer splits Vorda source as the compiler does: every Vorda
block of the docs lexes without an error token, each kind of token gets its
type, what the compiler refuses at the level of tokens is an error token
(and the compiler does refuse it), and the keywords and attribute names
are those the compiler's sources define."""

import importlib.metadata
import pathlib
import re
import tomllib

import pytest
from pygments.lexers import get_lexer_by_name, get_lexer_for_filename
from pygments.token import Comment, Error, Keyword, Name, Number, Operator, Punctuation, String, Whitespace

import vordapy as vp
from test_docs import DOCUMENTS, ROOT, snippets
from vordapy._lsp_index import language_tables
from vordapy.highlight import VordaLexer

VORDA_KINDS = {"vorda", "fragment"}


def tokens(text):
    """(type, text) of every token but whitespace."""
    return [(kind, value) for kind, value in VordaLexer().get_tokens(text) if kind is not Whitespace]


def errors(text):
    return [value for kind, value in VordaLexer().get_tokens(text) if kind in Error]


def vorda_blocks(path):
    return [s for s in snippets(path) if s.kind in VORDA_KINDS]


def test_the_language_guide_has_its_vorda_blocks():
    # The reader below would pass on no block at all.
    found = vorda_blocks(ROOT / "docs" / "language.md")
    assert len(found) > 30
    assert {s.kind for s in found} == VORDA_KINDS


@pytest.mark.parametrize("path", DOCUMENTS, ids=lambda p: p.relative_to(ROOT).as_posix())
def test_every_vorda_block_of_the_docs_lexes_without_errors(path):
    for snippet in vorda_blocks(path):
        lexed = list(VordaLexer(stripnl=False, ensurenl=False).get_tokens(snippet.text))
        assert not [v for k, v in lexed if k in Error], f"{path.name}:{snippet.line}: error tokens"
        assert "".join(v for _, v in lexed) == snippet.text, f"{path.name}:{snippet.line}: text lost"


@pytest.mark.parametrize("text, expected", [
    ("// to the end", [(Comment.Single, "// to the end")]),
    ("/* a\n b */ x", [(Comment.Multiline, "/* a\n b */"), (Name, "x")]),
    ('"a\\tb"', [(String.Double, '"'), (String.Double, "a"), (String.Escape, "\\t"), (String.Double, "b"),
                 (String.Double, '"')]),
    ("'it\\'s'", [(String.Single, "'"), (String.Single, "it"), (String.Escape, "\\'"), (String.Single, "s"),
                  (String.Single, "'")]),
    ('"// no comment"', [(String.Double, '"'), (String.Double, "// no comment"), (String.Double, '"')]),
    ("42 2147483647 00002147483647", [(Number.Integer, t) for t in ("42", "2147483647", "00002147483647")]),
    ("2.5 1e-3 6.02E23 5e-324 0e-400", [(Number.Float, t) for t in ("2.5", "1e-3", "6.02E23", "5e-324", "0e-400")]),
    ("1..N", [(Number.Integer, "1"), (Operator, ".."), (Name, "N")]),
    ("a := b <> c <= d >= e ^ 2 | f",
     [(Name, "a"), (Operator, ":="), (Name, "b"), (Operator, "<>"), (Name, "c"), (Operator, "<="), (Name, "d"),
      (Operator, ">="), (Name, "e"), (Operator, "^"), (Number.Integer, "2"), (Operator, "|"), (Name, "f")]),
    ("x div 2 mod 3", [(Name, "x"), (Operator.Word, "div"), (Number.Integer, "2"), (Operator.Word, "mod"),
                       (Number.Integer, "3")]),
    ("public price: array(1..N) of real;",
     [(Keyword.Declaration, "public"), (Name, "price"), (Punctuation, ":"), (Keyword.Type, "array"),
      (Punctuation, "("), (Number.Integer, "1"), (Operator, ".."), (Name, "N"), (Punctuation, ")"),
      (Keyword, "of"), (Keyword.Type, "real"), (Punctuation, ";")]),
    ("if done then exit(1); end",
     [(Keyword, "if"), (Name, "done"), (Keyword, "then"), (Name.Builtin, "exit"), (Punctuation, "("),
      (Number.Integer, "1"), (Punctuation, ")"), (Punctuation, ";"), (Keyword, "end")]),
    ("true false subject", [(Keyword.Constant, "true"), (Keyword.Constant, "false"), (Keyword.Reserved, "subject")]),
    ("ending endx", [(Name, "ending"), (Name, "endx")]),
    ('@doc.short "unit prices"', [(Name.Decorator, "@doc.short"), (String.Double, '"'),
                                   (String.Double, "unit prices"), (String.Double, '"')]),
    ("x.sol + meet.dual + ship[i].cost_hi",
     [(Name, "x"), (Punctuation, "."), (Name.Attribute, "sol"), (Operator, "+"), (Name, "meet"),
      (Punctuation, "."), (Name.Attribute, "dual"), (Operator, "+"), (Name, "ship"), (Punctuation, "["),
      (Name, "i"), (Punctuation, "]"), (Punctuation, "."), (Name.Attribute, "cost_hi")]),
    ("x.solx", [(Name, "x"), (Punctuation, "."), (Name, "solx")]),
    ("problem.objval problem.time_limit problem",
     [(Name.Builtin.Pseudo, "problem"), (Punctuation, "."), (Name.Attribute, "objval"),
      (Name.Builtin.Pseudo, "problem"), (Punctuation, "."), (Name.Attribute, "time_limit"),
      (Name.Builtin.Pseudo, "problem")]),
    ("decision integer bounds(0, infinity)",
     [(Keyword.Type, "decision"), (Keyword.Type, "integer"), (Keyword.Pseudo, "bounds"), (Punctuation, "("),
      (Number.Integer, "0"), (Punctuation, ","), (Name.Builtin.Pseudo, "infinity"), (Punctuation, ")")]),
    ("decision binary; binary := 1",
     [(Keyword.Type, "decision"), (Keyword.Pseudo, "binary"), (Punctuation, ";"), (Name, "binary"),
      (Operator, ":="), (Number.Integer, "1")]),
    ("array(S) of real default 0",
     [(Keyword.Type, "array"), (Punctuation, "("), (Name, "S"), (Punctuation, ")"), (Keyword, "of"),
      (Keyword.Type, "real"), (Keyword.Pseudo, "default"), (Number.Integer, "0")]),
    ("l: linear", [(Name, "l"), (Punctuation, ":"), (Keyword.Type, "linear")]),
    # Builtins and aggregates are names the model may declare: builtins where called.
    ("maximise sum(f in F) open[f]",
     [(Keyword, "maximise"), (Name.Builtin, "sum"), (Punctuation, "("), (Name, "f"), (Operator.Word, "in"),
      (Name, "F"), (Punctuation, ")"), (Name, "open"), (Punctuation, "["), (Name, "f"), (Punctuation, "]")]),
    ("writeln(stderr, size)", [(Name.Builtin, "writeln"), (Punctuation, "("), (Name.Builtin, "stderr"),
                               (Punctuation, ","), (Name, "size"), (Punctuation, ")")]),
    # What the compiler refuses.
    ("1 == 2", [(Number.Integer, "1"), (Error, "=="), (Number.Integer, "2")]),
    ("1x 1. 1e 2147483648 1e400 1e-400 " + "9" * 5000,
     [(Error, t) for t in ("1x", "1.", "1e", "2147483648", "1e400", "1e-400", "9" * 5000)]),
    ('"a\\qb"', [(String.Double, '"'), (String.Double, "a"), (Error, "\\q"), (String.Double, "b"),
                 (String.Double, '"')]),
    ('"open\nx', [(Error, '"open'), (Name, "x")]),
    ("/* open", [(Error, "/* open\n")]),
])
def test_tokens(text, expected):
    assert tokens(text) == expected


# Each refused by the compiler at the level of its tokens; the lexer marks it.
REFUSED = [
    "writeln(1 == 2);", "writeln(1 != 2);", "writeln(!true);", "writeln(2147483648);", "writeln(1e400);",
    "writeln(1e-400);", "writeln(99999999999999999999);", "writeln(1x);", "writeln(1.);", "writeln(1e+);", 'writeln("a\\q");', 'writeln("open);',
    "writeln('open\n');", 'writeln("ends in \\', "writeln(1); /* open", "writeln(1 # 2);", "writeln(1 \f);",
    'writeln(caf\u00e9);', "writeln(1 ? 2);",
]


@pytest.mark.parametrize("source", REFUSED)
def test_what_the_compiler_refuses_is_an_error_token(source):
    assert errors(source), source
    with pytest.raises(vp.CompileError), vp.from_source(source, name="refused"):
        pass


def test_what_the_compiler_takes_has_no_error_token(capsys):
    source = ("public n: integer = 2147483647; public r: real = 5e-324 + 0e-400 + 1.5E3;\n"
              "writeln(\"a\\tb\\n\", 'it\\'s', \"caf\u00e9\", n <> 2, 7 div 2, 1 <= 2); // caf\u00e9\n"
              "/* block\n comment */ if n >= 1 then writeln(-n); end\n")
    assert not errors(source)
    with vp.from_source(source, name="taken") as model:
        vp.run(model)
    assert "a\tb" in capsys.readouterr().out


def keyword_list():
    header = (ROOT / "kval/compiler/lexer.h").read_text(encoding="utf-8")
    macro = re.search(r"#define KVAL_KEYWORDS\(X\)(.*?)\n\s*\n", header, re.S)
    assert macro, "no KVAL_KEYWORDS in lexer.h"
    return set(re.findall(r"X\((\w+)\)", macro.group(1)))


def test_every_keyword_of_the_compiler_is_one_here_and_no_other_word():
    keywords = keyword_list()
    assert {"end", "subject", "minimise", "div"} <= keywords
    for word in keywords:
        (kind, value), = tokens(word)
        assert value == word and (kind in Keyword or kind is Operator.Word), word
    # The words of a decision type, builtins and attributes are names elsewhere.
    for word in ("binary", "free", "bounds", "default", "sum", "writeln", "sol", "linear", "problems", "Public"):
        assert tokens(word + " := 1")[0] == (Name, word)


def test_every_attribute_of_the_compiler_is_one_here():
    # The compiler's own tables, as editors and the language server read them.
    tables = language_tables()
    entity = {a.name for a in tables.attributes if a.of in ("decision", "constraint", "linear")}
    problem = [a.name for a in tables.attributes if a.of == "problem"] + [s.name for s in tables.settings]
    assert {"sol", "dual", "redcost", "rhs_hi"} <= entity and {"objval", "time_limit", "rows"} <= set(problem)
    for name in entity:
        assert tokens(f"x.{name}")[-1] == (Name.Attribute, name)
    for name in problem:
        assert tokens(f"problem.{name}") == [(Name.Builtin.Pseudo, "problem"), (Punctuation, "."),
                                             (Name.Attribute, name)]


def test_every_builtin_routine_of_the_compiler_is_one_here():
    called = {b.name for b in language_tables().builtins if b.signature.startswith(b.name + "(")}
    assert {"writeln", "exists", "sum", "prod", "min", "max"} <= called
    for name in called:
        assert tokens(f"{name}(x)")[0] == (Name.Builtin, name)


def test_pygments_finds_the_lexer_by_name_and_file_name():
    # Through the entry point of pyproject.toml, which the build tree's
    # metadata carries as an installation's does (the pip install check
    # looks it up in an installed package).
    with open(ROOT / "pyproject.toml", "rb") as f:
        points = tomllib.load(f)["project"]["entry-points"]["pygments.lexers"]
    assert points == {"vorda": "vordapy.highlight:VordaLexer"}
    assert type(get_lexer_by_name("vorda")) is VordaLexer
    assert type(get_lexer_for_filename("shop.vd")) is VordaLexer
    found = importlib.metadata.entry_points(group="pygments.lexers", name="vorda")
    assert {point.value for point in found} == {points["vorda"]}
