"""Drive Vorda models from Python: compile, run and exchange data with them.

``vordapy`` is the package around the extension module ``_vordapy``. It
re-exports everything the module offers (``Model``, ``config``,
``compile_model``, ``load_model``, ``to_binary`` ...) unchanged, and adds
functions that fail loudly and take the data Python programs have at hand:

- :func:`compile` and :func:`load` raise :class:`CompileError` with every
  compiler message, or ``FileNotFoundError`` for a missing file;
- :func:`from_source` compiles and loads a model given as text;
- :func:`run` raises :class:`RunError` when a run fails or cannot use its
  input (:class:`SolveError` when its last solve ended infeasible,
  unbounded, failed or with invalid data), and takes pandas ``Series`` and long ``DataFrame`` objects for
  arrays of any dimension; :func:`series` reads an array back as a
  ``Series`` named after it, its index levels after the index sets
  (:func:`index_sets`); :func:`ordered` gives a set's elements in the
  model's order; :func:`solve_info` gives the facts of the last solve
  (outcome, objective, bound, gap, nodes, iterations, time);
- :func:`outcome` gives the outcome of a model's last solve as a word
  (``"optimal"``, ``"infeasible"`` ...), :func:`iis` the irreducible
  infeasible subset of an infeasible one;
- :func:`set_trusted_keys` and :func:`trusted_keys` set and read the public
  keys that every load verifies signatures against, and
  :func:`set_key_passphrase_file` the file with the passphrase of protected
  secret key files;
- :func:`run_scenarios` runs one model over many scenarios, in parallel
  threads, worker processes or on a Dask cluster, and returns every
  scenario's result in order (:class:`ScenarioResult`,
  :class:`ScenarioResults`); :func:`iter_scenarios` gives them as they
  arrive and :func:`submit_scenarios` as futures;
- :func:`line_buffered_output` makes model output arrive line by line (done
  on import when ``sys.stdout`` is a terminal or a Jupyter kernel's);
- ``%load_ext vordapy`` gives notebooks the ``%%vorda`` cell magic, which
  compiles and runs a cell as a model with data from the notebook's
  variables;
- ``vordac`` (or ``python -m vordapy``) compiles and runs models from the
  command line.

``__version__`` is the package's version; ``version`` is the runtime's.

Example::

    import vordapy as vp

    with vp.from_source('public n: integer; init from "vordapy:" n end '
                        'public sq = n * n; init to "vordapy:" sq end') as model:
        print(vp.run(model, {"n": 7}))      # {'sq': 49}
"""

from _vordapy import (
    Config,
    ExecStatus,
    Model,
    ProblemStatus,
    SecurityStatus,
    StreamType,
    bim_version,
    compile_model,
    config,
    execute_model,
    from_binary,
    library_path,
    load_model,
    native_version,
    read_binary,
    remove_temp_directory,
    symbols,
    to_binary,
    version,
    vorda_version,
    write_binary,
    zenlar_version,
)

from ._compile import compile, from_source, load
from ._data import series, to_model_data
from ._entities import index_sets, ordered
from ._errors import CompileError, Diagnostic, InputFailure, RunError, SolveError
from ._outcome import OUTCOMES, IisEntry, iis, outcome
from ._output import in_notebook_kernel, line_buffered_output, output_is_watched as _output_is_watched
from ._run import run
from ._solve_info import SolveInfo, solve_info
from ._scenarios import (
    RemoteError, ScenarioArrivals, ScenarioFutures, ScenarioResult, ScenarioResults, ScenariosFailed,
    iter_scenarios, run_scenarios, submit_scenarios,
)
from ._trusted import key_passphrase_file, set_key_passphrase_file, set_trusted_keys, trusted_keys
from ._version import __version__

__all__ = [
    # The extension module's names, unchanged.
    "Config", "ExecStatus", "Model", "ProblemStatus", "SecurityStatus", "StreamType",
    "bim_version", "compile_model", "config", "execute_model", "from_binary", "library_path",
    "load_model", "native_version", "read_binary", "remove_temp_directory", "symbols",
    "to_binary", "version", "vorda_version", "write_binary", "zenlar_version",
    # The package's own.
    "CompileError", "Diagnostic", "IisEntry", "InputFailure", "OUTCOMES", "RunError", "SolveError",
    "compile", "from_source", "iis", "index_sets", "line_buffered_output", "load", "ordered", "outcome", "run",
    "series",
    "set_trusted_keys", "to_model_data", "trusted_keys", "set_key_passphrase_file", "key_passphrase_file",
    "SolveInfo", "solve_info",
    "ScenarioResult", "ScenarioResults", "ScenariosFailed", "run_scenarios",
    "iter_scenarios", "submit_scenarios", "ScenarioArrivals", "ScenarioFutures", "RemoteError",
    "__version__",
]

from ._display import install as _install_reprs

_install_reprs()


def load_ipython_extension(ipython: object) -> None:
    """``%load_ext vordapy``: the ``%%vorda`` cell magic (see docs/howto.md)."""
    from ._magic import load_ipython_extension as load

    load(ipython)


if _output_is_watched():
    line_buffered_output()
