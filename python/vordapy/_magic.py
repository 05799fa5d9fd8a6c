# IPython's magic decorators and argument parser carry no types.
# mypy: disable-error-code="untyped-decorator,no-untyped-call"
"""The ``%%vorda`` cell magic: a notebook cell that is a model.

``%load_ext vordapy`` registers it. The cell's body is compiled and run at
once, with input data taken by name from the notebook's namespace; the
model's output shows while it runs and what its ``init to "vordapy:"``
blocks write can be kept in a variable::

    %%vorda --data costs,demand --out result
    public costs: array(ITEMS) of real;
    ...

The source is compiled as it stands in the cell, the ``%%vorda`` line
counted as line 1 (it reaches the compiler as an empty line), so that every
compile and run-time message names the line as the notebook shows it.
"""

from __future__ import annotations

import sys
from collections.abc import Mapping
from typing import Any

from IPython.core.error import UsageError
from IPython.core.magic import Magics, cell_magic, magics_class
from IPython.core.magic_arguments import argument, magic_arguments, parse_argstring

from . import _compile, _run
from ._entities import index_sets
from ._errors import CompileError, RunError, SolveError, parse_diagnostic

__all__ = ["VordaMagics", "load_ipython_extension"]

# What stands for the %%vorda line in the source, so that lines count as
# the cell's.
_MAGIC_LINE = "\n"


def _unquoted(text: str) -> str:
    """An argument as meant: IPython splits the magic's line at blanks
    outside quotes and keeps the quotes (``-p "NAME=a b"`` gives
    ``"NAME=a b"``)."""
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"":
        return text[1:-1]
    return text


def _unquote_arguments(args: Any) -> None:
    for name, value in vars(args).items():
        if isinstance(value, str):
            setattr(args, name, _unquoted(value))
        elif isinstance(value, list):
            setattr(args, name, [_unquoted(item) for item in value])


def _name_pairs(values: list[str]) -> list[tuple[str, str]]:
    """``--data`` values (``"costs,demand"``, ``"cost=my_costs"``) as
    (label, variable) pairs, in order."""
    pairs = []
    for value in values:
        for item in value.split(","):
            item = item.strip()
            if not item:
                continue
            label, sep, variable = item.partition("=")
            label, variable = label.strip(), (variable.strip() if sep else label.strip())
            if not label or not variable:
                raise UsageError(f"%%vorda: --data takes NAME or LABEL=NAME, not {item!r}")
            pairs.append((label, variable))
    return pairs


def _assignment(item: str, option: str) -> str:
    name, sep, value = item.partition("=")
    if not sep or not name.strip():
        raise UsageError(f"%%vorda: {option} takes NAME=VALUE, not {item!r}")
    return f"{name.strip()}={value}"


def _run_parameters(args: Any) -> str | None:
    """The run's parameter text: ``--param NAME=VALUE`` as given, and
    ``--solver SETTING=VALUE`` as ``solver.SETTING=VALUE``."""
    parts = [_assignment(item, "--param") for item in args.param]
    for item in args.solver:
        setting = _assignment(item, "--solver")
        parts.append(setting if setting.startswith("solver.") else f"solver.{setting}")
    return ",".join(parts) or None


def _compiler_options(args: Any) -> list[str] | None:
    words = [word for define in args.define for word in ("-D", _assignment(define, "-D"))]
    if args.options:
        words = args.options.split() + words
    return words or None


def _as_pandas(model: Any, output: dict[Any, Any]) -> dict[Any, Any]:
    """The output with every array (a ``dict``) as a pandas ``Series`` named
    after its label, its index levels after the array's index sets when the
    label names one of the model's arrays; other values as they are."""
    import pandas

    converted: dict[Any, Any] = {}
    for label, value in output.items():
        if not isinstance(value, dict):
            converted[label] = value
            continue
        keys = list(value)
        if keys and all(isinstance(key, tuple) for key in keys):
            index = pandas.MultiIndex.from_tuples(keys)
        else:
            index = pandas.Index(keys)
        series = pandas.Series(list(value.values()), index=index, name=label,
                               dtype=None if keys else float)
        names = _index_names(model, label)
        if names is not None and len(names) == series.index.nlevels:
            series.index.names = names
        converted[label] = series
    return converted


def _index_names(model: Any, label: Any) -> list[str | None] | None:
    if not isinstance(label, str):
        return None
    try:
        return index_sets(model, label)
    except (RuntimeError, ValueError):  # the label names no array of the model
        return None


def _diagnostic_lines(messages: list[str], source: str) -> list[str]:
    """The messages, each one that names a place of the cell followed by
    that line of the cell and a caret under its column."""
    lines = source.split("\n")
    shown = []
    for message in messages:
        shown.append(message)
        diagnostic = parse_diagnostic(message)
        if diagnostic is None or diagnostic.line is None or not 1 <= diagnostic.line <= len(lines):
            continue
        text = lines[diagnostic.line - 1]
        shown.append(f"    {text}")
        if diagnostic.column is not None and 1 <= diagnostic.column <= len(text) + 1:
            shown.append("    " + " " * (diagnostic.column - 1) + "^")
    return shown


class CellCompileError(CompileError):
    """A ``%%vorda`` cell did not compile: a :class:`CompileError` whose
    messages name the lines of the cell, shown in the notebook without the
    Python traceback of the magic (which says nothing about the model)."""

    def __init__(self, message: str, messages: list[str], source: str = "") -> None:
        super().__init__(message, messages)
        self.source = source

    def __reduce__(self) -> tuple[Any, ...]:
        return (type(self), (self.summary, self.messages, self.source), self.__dict__)

    def _render_traceback_(self) -> list[str]:
        return [f"{type(self).__name__}: {self.summary}", *_diagnostic_lines(self.messages, self.source)]


class _CellRunFailure:
    """Shows a failed run of a cell as its text, without the magic's traceback."""

    def _render_traceback_(self) -> list[str]:
        return [f"{type(self).__name__}: {self}"]


class CellRunError(_CellRunFailure, RunError):
    """A :class:`RunError` of a ``%%vorda`` cell."""


class CellSolveError(_CellRunFailure, SolveError):
    """A :class:`SolveError` of a ``%%vorda`` cell."""


# The notebook names an error by its class's name: these are the package's
# errors, shown another way.
for _cls, _base in ((CellCompileError, CompileError), (CellRunError, RunError), (CellSolveError, SolveError)):
    _cls.__name__ = _base.__name__


def _cell_failure(failure: RunError) -> RunError:
    """The failure of a cell's run as the cell shows it, with every part kept."""
    if isinstance(failure, SolveError):
        shown: RunError = CellSolveError(failure.exec_status, failure.exit_code, failure.messages, failure.output,
                                         failure.outcome, failure.status_code, failure.iis, failure.explanation)
    else:
        shown = CellRunError(failure.exec_status, failure.exit_code, failure.messages, failure.output)
    for note in getattr(failure, "__notes__", []):
        shown.add_note(note)
    return shown


@magics_class
class VordaMagics(Magics):
    """The ``%%vorda`` cell magic."""

    @magic_arguments()
    @argument("-d", "--data", action="append", default=[], metavar="NAMES",
              help="input data from the notebook: names of variables, separated by commas, each the label the "
                   "model reads (costs,demand), or LABEL=NAME for a variable of another name; may be repeated")
    @argument("-i", "--input", metavar="VAR",
              help="a dictionary variable of input data by label (--data entries replace its own)")
    @argument("-o", "--out", metavar="VAR",
              help="keep the output of the run (what the model's init to \"vordapy:\" blocks wrote) in this variable")
    @argument("--pandas", action="store_true",
              help="with --out, each array of the output as a pandas Series (index levels named after the "
                   "array's index sets) instead of a dict")
    @argument("-m", "--model", metavar="VAR",
              help="keep the loaded model in this variable (for vp.series, problem_status ...); by default it is "
                   "released when the cell ends")
    @argument("-n", "--name", default="cell",
              help="the model's file name without extension, which its messages name (default: cell)")
    @argument("-p", "--param", action="append", default=[], metavar="NAME=VALUE",
              help="a parameter value of the run (N=10, \"NAME=a b\"); may be repeated")
    @argument("-s", "--solver", action="append", default=[], metavar="SETTING=VALUE",
              help="a solver setting of the run (time_limit=5, mip_gap=0.01, log=true ...: the run parameter "
                   "solver.SETTING); may be repeated")
    @argument("-D", "--define", action="append", default=[], metavar="NAME=VALUE",
              help="compile with VALUE as the default of parameter NAME; may be repeated")
    @argument("--options", metavar="TEXT", help="further compiler options, as one text (--options=\"-s\")")
    @argument("--strict", action="store_true",
              help="stop the run at the first input label that is missing or cannot be converted (vp.run's strict)")
    @argument("--no-check", action="store_true",
              help="do not raise when the run fails or its last solve gives no answer (vp.run's check=False)")
    @argument("--no-check-solve", action="store_true",
              help="do not raise when the last solve ends infeasible, unbounded, failed or with invalid data "
                   "(vp.run's check_solve=False)")
    @argument("--echo", action="store_true",
              help="show the run's messages on the error stream as they come (vp.run's echo)")
    @cell_magic
    def vorda(self, line: str, cell: str) -> Any:
        """Compile the cell as a Vorda model and run it.

        The model reads its input data with init from "vordapy:" blocks:
        --data names the notebook's variables that hold it. Its output is
        shown while it runs; --out keeps the output dictionary (arrays as
        dicts, or as pandas Series with --pandas) and --model the loaded
        model. Without --out the output dictionary is the cell's result.
        Compile errors and run-time errors name the lines of the cell, the
        %%vorda line counted as line 1.

        Raises CompileError when the cell does not compile, RunError or
        SolveError when the run fails (as vp.run does; not with --no-check).
        """
        args = parse_argstring(self.vorda, line)
        _unquote_arguments(args)
        if self.shell is None:
            raise UsageError("%%vorda: the magic runs in an IPython shell")
        namespace = self.shell.user_ns
        for option, variable in (("--out", args.out), ("--model", args.model), ("--input", args.input)):
            if variable is not None and not variable.isidentifier():
                raise UsageError(f"%%vorda: {option} takes the name of a variable, not {variable!r}")
        data = self._input_data(args, namespace)
        params = _run_parameters(args)
        options = _compiler_options(args)
        source = _MAGIC_LINE + cell
        try:
            model = _compile.from_source(source, name=args.name, options=options)
        except CompileError as failure:
            raise CellCompileError(failure.summary, failure.messages, source) from None
        except ValueError as unusable:  # a --name that is no file name
            raise UsageError(f"%%vorda: {unusable}") from None
        keep = args.model is not None
        try:
            try:
                output = _run.run(model, data, params, check=not args.no_check, strict=args.strict,
                                  check_solve=not args.no_check_solve, echo=args.echo)
            except RunError as failure:
                raise _cell_failure(failure) from None
            finally:
                sys.stdout.flush()
            result = _as_pandas(model, output) if args.pandas else output
        finally:
            if keep:
                namespace[args.model] = model
            else:
                model.__exit__(None, None, None)
        if args.out is not None:
            namespace[args.out] = result
            return None
        return result or None

    @staticmethod
    def _input_data(args: Any, namespace: Mapping[str, Any]) -> dict[str, Any] | None:
        data: dict[str, Any] = {}
        if args.input is not None:
            given = namespace.get(args.input, _MISSING)
            if given is _MISSING:
                raise UsageError(f"%%vorda: --input names {args.input!r}, which the notebook does not define")
            if not isinstance(given, Mapping):
                raise UsageError(f"%%vorda: --input {args.input!r} is a {type(given).__name__}, not a dictionary "
                                 "of input data by label")
            data.update(given)
        missing = []
        for label, variable in _name_pairs(args.data):
            value = namespace.get(variable, _MISSING)
            if value is _MISSING:
                missing.append(variable)
            else:
                data[label] = value
        if missing:
            names = ", ".join(repr(name) for name in missing)
            raise UsageError(f"%%vorda: --data names {names}, which the notebook does not define")
        return data if data or args.input is not None else None


_MISSING = object()


def load_ipython_extension(ipython: Any) -> None:
    """Registers the ``%%vorda`` cell magic with the IPython shell."""
    ipython.register_magics(VordaMagics)
