"""Scenarios on a Dask cluster.

The model's BIM bytes travel once: a worker plugin carries them to every
worker process of the cluster (and to workers that join later). Each worker
process loads the model once, keyed by a digest of the bytes, and keeps it;
each of its threads clones it once. The scenarios go out in batches, one
task each; a batch whose worker dies is run again elsewhere by the
scheduler, and as each task has one result, no scenario is lost or counted
twice. This module is imported only for a batch given a client, so the
package works without Dask installed.
"""

from __future__ import annotations

import hashlib
import math
import threading
import uuid
from typing import Any

import distributed
from distributed import WorkerPlugin

import _vordapy

from ._progress import Progress
from ._scenario_model import load_bim_bytes
from ._scenario_run import Job, RunOptions, ScenarioResult, ScenarioRunner

__all__ = ["run_on_cluster"]

_BATCHES_PER_THREAD = 4  # enough to balance the load, few enough to keep task overhead small

# This process's models, as a worker of a cluster: the bytes each plugin
# brought, the model loaded from them, and each thread's runner.
_bim_by_digest: dict[str, bytes] = {}
_model_by_digest: dict[str, _vordapy.Model] = {}
_loading = threading.Lock()
_thread_runners = threading.local()

# Dask's functions carry no annotations: typed here as what they are to us.
_as_completed: Any = distributed.as_completed


class ModelBytes(WorkerPlugin):
    """Gives a worker the bytes of a model, under their digest."""

    def __init__(self, digest: str, bim: bytes) -> None:
        self.digest = digest
        self.bim = bim

    def setup(self, worker: Any) -> None:
        _bim_by_digest.setdefault(self.digest, self.bim)


def _runner_for(digest: str) -> ScenarioRunner:
    """This thread's runner of the model ``digest``, made at its first use."""
    runners: dict[str, ScenarioRunner] = _thread_runners.__dict__.setdefault("by_digest", {})
    runner = runners.get(digest)
    if runner is None:
        with _loading:
            model = _model_by_digest.get(digest)
            if model is None:
                bim = _bim_by_digest.get(digest)
                if bim is None:
                    raise RuntimeError(f"the model {digest} has not reached this worker")
                model = _model_by_digest[digest] = load_bim_bytes(bim)
        runner = runners[digest] = ScenarioRunner(model)
    return runner


def run_batch(digest: str, jobs: list[Job], options: RunOptions) -> list[ScenarioResult]:
    """A task: the scenarios of one batch on this worker's model."""
    runner = _runner_for(digest)
    return [runner.run(job, options) for job in jobs]


def _lost_batch(jobs: list[Job], failure: Exception) -> list[ScenarioResult]:
    """Results for a batch that the cluster could not run (its workers kept
    dying, or the model could not be loaded): failed scenarios, so that the
    others' results are kept."""
    results = []
    for job in jobs:
        error = RuntimeError(f"the cluster could not run the scenario: {type(failure).__name__}: {failure}")
        error.__cause__ = failure
        error.add_note(f"scenario {job.key!r}")
        results.append(ScenarioResult(job.index, job.key, None, None, {}, [], "", error))
    return results


def _batches(jobs: list[Job], batch_size: int | None, threads: int) -> list[list[Job]]:
    if batch_size is None:
        batch_size = max(1, math.ceil(len(jobs) / (threads * _BATCHES_PER_THREAD)))
    return [jobs[start : start + batch_size] for start in range(0, len(jobs), batch_size)]


def run_on_cluster(
    client: Any,  # a distributed.Client
    bim: bytes,
    jobs: list[Job],
    options: RunOptions,
    batch_size: int | None,
    progress: Progress,
) -> list[ScenarioResult]:
    """The results of every job, run on the cluster of ``client``, in job order."""
    digest = hashlib.sha256(bim).hexdigest()
    plugin_name = f"vordapy-model-{digest}"
    client.register_plugin(ModelBytes(digest, bim), name=plugin_name)
    threads = sum(client.nthreads().values()) or 1
    batch_id = uuid.uuid4().hex
    batches = _batches(jobs, batch_size, threads)
    futures = [
        client.submit(run_batch, digest, batch, options, key=f"vordapy-scenarios-{batch_id}-{number}", pure=False, retries=1)
        for number, batch in enumerate(batches)
    ]
    batch_of = {future.key: batch for future, batch in zip(futures, batches)}
    results: dict[int, ScenarioResult] = {}
    try:
        for future in _as_completed(futures):
            batch = batch_of[future.key]
            try:
                done = future.result()
            except Exception as failure:
                done = _lost_batch(batch, failure)
            for result in done:
                results[result.index] = result
            progress.update(len(batch))
    except BaseException:
        client.cancel(futures)
        raise
    finally:
        try:
            client.unregister_worker_plugin(plugin_name)
        except Exception:  # the cluster went away: nothing left to tidy
            pass
    return [results[job.index] for job in jobs]
