"""Syntax highlighting of Vorda source with Pygments, and so in everything
that highlights with it (Sphinx, nbconvert, ``pygmentize``).

:class:`VordaLexer` splits text the way the compiler does: the same
keywords, comments, strings with their escapes, numbers and operators.
What the compiler refuses at this level is an ``Error`` token here (``==``,
``!=``, ``!``, a letter directly after a number, an unknown escape, an
unterminated string or comment, an integer or real out of range, a
character outside ASCII outside strings and comments), so a highlighted
listing shows where the compiler would stop. On top of that it names what
the compiler resolves later by name: builtin routines, the attributes of
variables and constraints (``x.sol``, ``meet.dual``), the facts and
settings of ``problem`` and the words of a decision type (``binary``,
``free``, ``bounds``).

The package registers the lexer with Pygments under the name ``vorda``
for ``*.vd`` files::

    from pygments.lexers import get_lexer_by_name
    lexer = get_lexer_by_name("vorda")
"""

from __future__ import annotations

import re
from collections.abc import Iterator
from typing import Any

from pygments.lexer import RegexLexer, bygroups as _bygroups, default
from pygments.token import (
    Comment,
    Error,
    Keyword,
    Name,
    Number,
    Operator,
    Punctuation,
    String,
    Whitespace,
    _TokenType,
)

__all__ = ["VordaLexer"]

# No name character follows: a keyword inside a longer name is none. Names
# are ASCII (a letter beyond it is an error outside strings and comments).
_NAME_END = r"(?![A-Za-z0-9_])"
_NAME = r"[A-Za-z_][A-Za-z0-9_]*"
_SPACE = r"[ \t\r\n]"


def _one_of(names: tuple[str, ...]) -> str:
    """A pattern for any of these whole names."""
    return "(" + "|".join(names) + ")" + _NAME_END


# The compiler's keywords (kval/compiler/lexer.h), by the part they play.
_DECLARATION_KEYWORDS = ("public", "private", "param", "const", "local", "func", "proc")
_TYPE_KEYWORDS = (
    "array", "boolean", "integer", "list", "range", "real", "set", "sparse", "stream", "string",
    "decision", "constraint",
)
_OPERATOR_KEYWORDS = ("and", "or", "not", "div", "mod", "in", "union")
_CONSTANT_KEYWORDS = ("true", "false")
_RESERVED_KEYWORDS = ("subject",)
_STATEMENT_KEYWORDS = (
    "as", "do", "elif", "else", "end", "for", "from", "if", "init", "model", "of", "return",
    "then", "to", "uses", "version", "while", "minimise", "maximise",
)

# The builtin routines (kval/compiler/check.cpp) and the aggregates
# (kval/compiler/parser.cpp): names, not keywords, so they are builtins only
# where they are called; a model may declare an entity of such a name.
_BUILTIN_ROUTINES = (
    "write", "writeln", "read", "readln", "open", "close", "exit", "sleep", "include", "append",
    "size", "str", "abs", "sqrt", "floor", "ceil", "round", "exp", "log", "card", "exists",
    "sum", "prod", "min", "max",
)
_BUILTIN_STREAMS = ("stdin", "stdout", "stderr")
# Types that the checker resolves by name: `linear`, and those of `uses vdsystem`.
_NAMED_TYPES = ("linear", "text", "handle")

# Attributes of decision variables and constraints (kval/program/attributes.h,
# read by kval/exec/exec_attributes.cpp).
VARIABLE_ATTRIBUTES = ("sol", "redcost", "lb", "ub", "start", "cost_lo", "cost_hi")
CONSTRAINT_ATTRIBUTES = ("dual", "slack", "activity", "rhs_lo", "rhs_hi")
# The facts of the last solve and the solver settings, as `problem.NAME`
# (kval/program/attributes.h, kval/compiler/check_problem.cpp).
PROBLEM_FACTS = ("status", "objval", "bound", "gap", "nodes", "iterations", "solve_time", "outcome", "iis", "rows", "columns")
SOLVER_SETTINGS = (
    "time_limit", "mip_gap", "threads", "presolve", "log", "solve", "outcome_handled", "warm_start",
    "node_limit",
)

_INT_MAX = 2**31 - 1
# The longest string literal a BIM file holds, in bytes.
_MAX_TEXT = 1 << 20

# number := digits ['.' digits] [('e'|'E') ['+'|'-'] digits], not followed
# by a name character. The loose form takes what the compiler would read
# as one bad number, so that all of it is marked.
_NUMBER_LOOSE = r"[0-9]+(?:\.(?!\.)[0-9]*)?(?:[eE][+-]?[0-9]*)?[A-Za-z0-9_]*"
_NUMBER = re.compile(r"[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?")
_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'"}

_Tokens = Iterator[tuple[int, _TokenType, str]]


def _by_groups(*kinds: _TokenType) -> Any:
    """Pygments' rule action giving each group of the match its token
    type (untyped in Pygments' stubs)."""
    return _bygroups(*kinds)  # type: ignore[no-untyped-call]


def _real_in_range(text: str) -> bool:
    """A real literal stands for a double: it neither overflows nor has
    non-zero digits that vanish to zero (subnormals are kept)."""
    value = float(text)
    if value == float("inf"):
        return False
    mantissa = re.split("[eE]", text)[0]
    return value != 0 or not any(c in "123456789" for c in mantissa)


def _number(lexer: RegexLexer, match: re.Match[str]) -> _Tokens:
    text = match.group()
    kind: _TokenType = Error
    if _NUMBER.fullmatch(text):
        if any(c in ".eE" for c in text):
            kind = Number.Float if _real_in_range(text) else Error
        else:
            # Leading zeros count for nothing; more digits than INT_MAX has
            # are out of range (and kept from int(), which limits digits).
            digits = text.lstrip("0") or "0"
            kind = Number.Integer if len(digits) <= 10 and int(digits) <= _INT_MAX else Error
    yield match.start(), kind, text


def _string(lexer: RegexLexer, match: re.Match[str]) -> _Tokens:
    """A quoted string, escapes marked; one the compiler refuses (an unknown
    escape, no closing quote on its line, a NUL, beyond the length a BIM
    file holds) has its faults, or all of it, marked as errors."""
    text, start = match.group(), match.start()
    quote = text[0]
    kind = String.Double if quote == '"' else String.Single
    closed = len(text) > 1 and text[-1] == quote and not _ends_in_escape(text[1:-1])
    if not closed:
        yield start, Error, text
        return
    body = text[1:-1]
    unescaped = re.sub(r"\\(.)", lambda escape: _ESCAPES.get(escape[1], escape[1]), body)
    if len(unescaped.encode("utf-8")) > _MAX_TEXT:
        yield start, Error, text
        return
    yield start, kind, quote
    for piece in re.finditer(r"\\.|\x00|[^\\\x00]+", body):
        part = piece.group()
        if part.startswith("\\"):
            yield start + 1 + piece.start(), String.Escape if part[1] in _ESCAPES else Error, part
        else:
            yield start + 1 + piece.start(), Error if part == "\x00" else kind, part
    yield match.end() - 1, kind, quote


def _ends_in_escape(body: str) -> bool:
    """Whether the closing quote of a string body is escaped (an odd run of
    backslashes before it)."""
    return (len(body) - len(body.rstrip("\\"))) % 2 == 1


class VordaLexer(RegexLexer):
    """Vorda modelling language source (``.vd`` files)."""

    name = "Vorda"
    aliases = ["vorda"]
    filenames = ["*.vd"]
    mimetypes = ["text/x-vorda"]

    tokens = {
        "root": [
            (_SPACE + "+", Whitespace),
            (r"//[^\n]*", Comment.Single),
            (r"/\*[\s\S]*?\*/", Comment.Multiline),
            (r"/\*[\s\S]*", Error),  # unterminated: the compiler stops here
            (_NUMBER_LOOSE, _number),
            # A string ends at its quote or, unterminated, at the line's end.
            (r'"(?:[^"\\\n]|\\[^\n])*(?:"|\\?)', _string),
            (r"'(?:[^'\\\n]|\\[^\n])*(?:'|\\?)", _string),
            # Annotations: '@' and a dotted name.
            (r"@" + _NAME + r"(?:\." + _NAME + r")*", Name.Decorator),
            (r"@", Name.Decorator),
            # Operators the compiler names as slips of other languages.
            (r"==|!=?", Error),
            (r":=|\.\.|<>|<=|>=|[-+*/=<>|^]", Operator),
            (r"(\.)(" + _SPACE + r"*)" + _one_of(VARIABLE_ATTRIBUTES + CONSTRAINT_ATTRIBUTES),
             _by_groups(Punctuation, Whitespace, Name.Attribute)),
            # `NAME: linear`, `of text`: types the checker knows by name.
            (r"(:)(" + _SPACE + r"*)" + _one_of(_NAMED_TYPES), _by_groups(Punctuation, Whitespace, Keyword.Type)),
            (r"(of)(" + _SPACE + r"+)" + _one_of(_NAMED_TYPES), _by_groups(Keyword, Whitespace, Keyword.Type)),
            (r"[()\[\]{},;:.]", Punctuation),
            (r"(problem)(" + _SPACE + r"*)(\.)(" + _SPACE + r"*)"
             + _one_of(PROBLEM_FACTS + SOLVER_SETTINGS),
             _by_groups(Name.Builtin.Pseudo, Whitespace, Punctuation, Whitespace, Name.Attribute)),
            (_one_of(("problem", "infinity")), Name.Builtin.Pseudo),
            (r"decision" + _NAME_END, Keyword.Type, "decision"),
            (_one_of(_DECLARATION_KEYWORDS), Keyword.Declaration),
            (_one_of(_TYPE_KEYWORDS), Keyword.Type),
            (_one_of(_OPERATOR_KEYWORDS), Operator.Word),
            (_one_of(_CONSTANT_KEYWORDS), Keyword.Constant),
            (_one_of(_RESERVED_KEYWORDS), Keyword.Reserved),
            (_one_of(_STATEMENT_KEYWORDS), Keyword),
            # `array(...) of real default 0`: the starting value of every entry.
            (r"default(?=[ \t]+[-\"'(\[{A-Za-z0-9_])", Keyword.Pseudo),
            (_one_of(_BUILTIN_ROUTINES) + r"(?=" + _SPACE + r"*\()", Name.Builtin),
            (_one_of(_BUILTIN_STREAMS), Name.Builtin),
            (_NAME, Name),
            # Anything else, a letter outside ASCII included, is no token.
            (r"[\s\S]", Error),
        ],
        # After `decision`: its kind and its bounds, words only here.
        "decision": [
            (_SPACE + "+", Whitespace),
            (r"//[^\n]*", Comment.Single),
            (r"/\*[\s\S]*?\*/", Comment.Multiline),
            (r"(real|integer)" + _NAME_END, Keyword.Type),
            (r"(binary|free)" + _NAME_END, Keyword.Pseudo),
            (r"bounds" + _NAME_END, Keyword.Pseudo, "#pop"),
            default("#pop"),
        ],
    }
