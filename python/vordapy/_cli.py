"""The ``vordac`` command: compile Vorda sources, run compiled models.

    vordac [compile] [-o OUTPUT] [-c COMMENT] [-s] [-D NAME=VALUE]...
           [-k SECRET_KEY] [-w PASSWORD_FILE] [-r PUBLIC_KEYS_FILE]
           [-P PASSPHRASE_FILE] [-l] SOURCE...
    vordac run BIM [NAME=VALUE]... [--input FILE] [--output FILE]
           [--flags FLAGS] [--password-file FILE] [--key FILE] [--public-keys FILE]
           [-P PASSPHRASE_FILE]
    vordac keygen | fingerprint | sign | verify ...
    vordac lsp
    vordac help [COMMAND]
    vordac --version

The key commands, and compiling with -l (list the compiled code), are those
of the runtime's own vordac tool, installed in the package folder; this
command hands them over to it unchanged. ``vordac lsp`` runs the language
server (vordapy.lsp) on the standard input and output.
"""

from __future__ import annotations

import argparse
import contextlib
import ctypes
import getpass
import os
import subprocess
import sys
from collections.abc import Iterator, Sequence
from pathlib import Path
from typing import NoReturn

import _vordapy

from ._compile import compile, load
from ._errors import CompileError, RunError, SolveError
from ._run import run
from ._runtime import PassphrasePrompt, runtime
from ._trusted import key_passphrase_file, set_key_passphrase_file
from ._version import __version__

__all__ = ["main"]

# Exit status for a command line the tool cannot use, as the C++ vordac.
USAGE_ERROR = 64
# Exit status of a run that did not end OK (the model's exit code else).
RUN_FAILED = 1

# The subcommands that the runtime's vordac tool carries out.
KEY_COMMANDS = ("keygen", "fingerprint", "sign", "verify")
# The runtime's vordac tool, installed beside the runtime libraries.
KEY_TOOL = Path(__file__).with_name("vordac")

# The compiler's result codes, by the module's message for each.
_COMPILE_CODES = {
    "Parsing phase has failed": 1,
    "Error in compilation phase": 2,
    "Error writing the output file": 3,
}


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(USAGE_ERROR, f"{self.prog}: error: {message}\n")


def _compile_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="vordac", description="Compile Vorda sources into binary model (BIM) files. "
                     "'vordac run --help' tells how to run a compiled model; "
                     "'vordac keygen|fingerprint|sign|verify' make and use keys (docs/security.md); "
                     "'vordac lsp' runs the language server for editors; "
                     "'vordac --version' prints the versions.")
    parser.add_argument("sources", nargs="+", metavar="SOURCE", help="Vorda source files (.vd)")
    parser.add_argument("-o", dest="output", metavar="OUTPUT", help="the BIM file to write (one source only)")
    parser.add_argument("-c", dest="comment", metavar="COMMENT", help="user comment stored in the BIM file")
    parser.add_argument("-s", dest="strip", action="store_true", help="leave source positions out")
    parser.add_argument("-D", dest="defines", action="append", default=[], metavar="NAME=VALUE",
                        help="compile with VALUE as the default of parameter NAME")
    parser.add_argument("-k", dest="private_key", metavar="SECRET_KEY", help="sign with the secret key in this file")
    parser.add_argument("-w", dest="password_file", metavar="PASSWORD_FILE",
                        help="encrypt for the password in this file")
    parser.add_argument("-r", dest="public_keys_file", metavar="PUBLIC_KEYS_FILE",
                        help="encrypt for each public key listed in this file")
    _add_passphrase_option(parser, "-k")
    parser.add_argument("-l", dest="listing", action="store_true",
                        help="list the entities and compiled code instead of writing a file")
    return parser


def _run_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="vordac run", description="Run a compiled model, print its output data.")
    parser.add_argument("bim", metavar="BIM", help="the compiled model")
    parser.add_argument("params", nargs="*", metavar="NAME=VALUE", help="parameter values of the run")
    parser.add_argument("--input", metavar="FILE", help="input data, a file in Vorda binary format")
    parser.add_argument("--output", metavar="FILE", help="write the output data to FILE in Vorda binary format")
    parser.add_argument("--flags", metavar="FLAGS", help="load flags, for example require-signature")
    parser.add_argument("--password-file", metavar="FILE", help="the password of an encrypted model")
    parser.add_argument("--key", dest="private_key_file", metavar="FILE",
                        help="the secret key of a recipient of an encrypted model")
    parser.add_argument("--public-keys", dest="public_keys_file", metavar="FILE",
                        help="public keys to verify the model's signature against")
    _add_passphrase_option(parser, "--key")
    return parser


def _lsp_parser() -> argparse.ArgumentParser:
    return _Parser(prog="vordac lsp", description="Run the Vorda language server on the standard input and output "
                   "(the Language Server Protocol): the compiler's messages as you type, hover, definitions, "
                   "references, the outline and completion for .vd files. Editors start it with no arguments.")


def _lsp_command(argv: Sequence[str]) -> int:
    _lsp_parser().parse_args(argv)
    from .lsp import serve
    return serve()


def _add_passphrase_option(parser: argparse.ArgumentParser, key_option: str) -> None:
    parser.add_argument("-P", "--passphrase-file", dest="passphrase_file", metavar="PASSPHRASE_FILE",
                        help=f"the passphrase of a protected secret key ({key_option}) in this file; without it "
                        "the passphrase is asked on the terminal")


@contextlib.contextmanager
def _key_passphrase(passphrase_file: str | None) -> Iterator[None]:
    """The passphrase of protected secret keys while a command runs.

    It comes from the file given, else from the key passphrase file set
    before; without either the runtime asks ``_ask_passphrase`` when it
    reads a protected key (plain keys ask nothing). The setting in force
    before is restored afterwards.
    """
    before = key_passphrase_file()
    if passphrase_file is not None:
        set_key_passphrase_file(os.path.abspath(passphrase_file))
    prompt = None
    if key_passphrase_file() is None:
        prompt = PassphrasePrompt(_ask_passphrase)
        runtime().KVALsetkeypassphraseprompt(prompt)
    try:
        yield
    finally:
        if prompt is not None:
            runtime().KVALsetkeypassphraseprompt(PassphrasePrompt())  # none
        set_key_passphrase_file(before)


def _ask_passphrase(buffer: int, size: int) -> int:
    """Asks on the terminal, without echo, when the input is one; writes the
    passphrase's UTF-8 bytes into the runtime's buffer (which the runtime
    wipes after use) and returns their number, -1 for none."""
    if sys.stdin is None or not sys.stdin.isatty():
        # Past the capture of the runtime's messages, which a load keeps.
        print("vordac: the secret key is protected by a passphrase and the input is no terminal to ask on: "
              "give -P PASSPHRASE_FILE", file=sys.__stderr__)
        return -1
    try:
        phrase = getpass.getpass("passphrase of the secret key: ").encode("utf-8")
    except (EOFError, KeyboardInterrupt):
        return -1
    if not phrase or len(phrase) > size:
        return -1
    ctypes.memmove(buffer, phrase, len(phrase))
    return len(phrase)


def _compile_command(argv: Sequence[str]) -> int:
    args = _compile_parser().parse_args(argv)
    if args.output and len(args.sources) > 1:
        _compile_parser().error("-o names the output of one source only")
    if args.listing:
        return _tool_command(list(argv))  # the listing is the runtime tool's
    options = (["-s"] if args.strip else []) + [word for d in args.defines for word in ("-D", d)]
    status = 0
    with _key_passphrase(args.passphrase_file):
        for source in args.sources:
            code = _compile_source(source, args, options)
            status = status or code  # the first failure's
    return status


def _compile_source(source: str, args: argparse.Namespace, options: list[str]) -> int:
    """Compiles one source of the command; its status (0 when it compiled)."""
    try:
        compile(source, args.output, options=options, user_comment=args.comment,
                private_key=args.private_key, password_file=args.password_file,
                public_keys_file=args.public_keys_file)
    except FileNotFoundError as missing:
        print(f"{source}: error: cannot read source: {missing.strerror}", file=sys.stderr)
        return 1
    except CompileError as failure:
        for line in failure.messages:
            print(line, file=sys.stderr)
        return next((c for text, c in _COMPILE_CODES.items() if failure.summary.startswith(text)), 1)
    return 0


def _run_command(argv: Sequence[str]) -> int:
    args = _run_parser().parse_args(argv)
    params = ",".join(args.params) or None
    status = RUN_FAILED
    try:
        data = _vordapy.read_binary(args.input) if args.input else None
        with _key_passphrase(args.passphrase_file), \
                load(args.bim, flags=args.flags, password_file=args.password_file,
                     private_key_file=args.private_key_file, public_keys_file=args.public_keys_file) as model:
            output = run(model, data, params, echo=True)  # the model's messages, as they come
            sys.stdout.flush()
            for label, value in output.items():
                print(f"{label} = {value!r}")
            if args.output:
                _vordapy.write_binary(args.output, output)
            status = model.exit_code
    except SolveError as failure:
        # Its explanation was written nowhere else.
        print(f"vordac: {failure}", file=sys.stderr)
    except RunError as failure:
        print(f"vordac: {str(failure).splitlines()[0]}", file=sys.stderr)
    except (OSError, RuntimeError) as failure:
        print(f"vordac: {failure}", file=sys.stderr)
    return status


def _key_command(argv: Sequence[str]) -> int:
    return _tool_command(argv)


def _tool_command(argv: Sequence[str]) -> int:
    """Hands the command line over to the runtime's vordac tool."""
    if not KEY_TOOL.is_file():
        what = argv[0] if argv and argv[0] in KEY_COMMANDS else "-l"
        print(f"vordac: {what}: the key tool is not installed beside the package ({KEY_TOOL})", file=sys.stderr)
        return RUN_FAILED
    sys.stdout.flush()
    sys.stderr.flush()
    return subprocess.run([str(KEY_TOOL), *argv], check=False).returncode


def _help_command(argv: Sequence[str]) -> int:
    """``vordac help [COMMAND]``: the usage of the command, on stdout."""
    if argv and argv[0] in KEY_COMMANDS:
        return _tool_command([argv[0], "--help"])
    if argv and argv[0] == "run":
        _run_parser().print_help(sys.stdout)
    elif argv and argv[0] == "lsp":
        _lsp_parser().print_help(sys.stdout)
    elif not argv or argv[0] == "compile":
        _compile_parser().print_help(sys.stdout)
    else:
        _compile_parser().print_usage(sys.stderr)
        print(f"vordac: help: no command '{argv[0]}' (compile, run, lsp, {', '.join(KEY_COMMANDS)})", file=sys.stderr)
        return USAGE_ERROR
    return 0


def _version() -> int:
    print(f"vordac {__version__} ({_vordapy.version}, BIM format {_vordapy.bim_version})")
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    """Run the ``vordac`` command with ``argv`` (default: the process's arguments).

    Returns:
        The exit status: 0 when every source compiled, else the compiler's
        result code (1 syntax, 2 semantic, 3 output); for ``run`` the
        model's exit code, or 1 when the run failed; for the key commands
        and ``-l`` the key tool's status; for ``lsp`` 0 when the client
        ended the server (1 without pygls); 0 for ``help`` and ``--version``
        (and every ``--help``); 64 for a command line that cannot be used.
    """
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv[:1] == ["--version"]:
        return _version()
    if argv and argv[0] == "help":
        return _help_command(argv[1:])
    if argv and argv[0] in KEY_COMMANDS:
        return _key_command(argv)
    if argv and argv[0] == "run":
        return _run_command(argv[1:])
    if argv and argv[0] == "lsp":
        return _lsp_command(argv[1:])
    if argv and argv[0] == "compile":
        argv = argv[1:]
    return _compile_command(argv)
