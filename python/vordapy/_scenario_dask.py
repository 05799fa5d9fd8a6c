"""Scenarios on a Dask cluster.

The model's BIM bytes travel once: a worker plugin, registered under a name
of its own for each call, carries them to every worker process of the
cluster (and to workers that join later) and takes them back when the call
ends. Each worker process loads the model once, keyed by a digest of the
bytes, and keeps loaded models for later calls in a cache bounded by their
size (least recently used first out); each of its threads clones the model
once. The scenarios go out in batches, one task each, every scenario
pickled on its own (one that cannot be fails alone); a batch whose worker
dies is run again elsewhere by the scheduler, and as each task has one
result, no scenario is lost or counted twice. This module is imported only
for a batch given a client, so the package works without Dask installed.
"""

from __future__ import annotations

import asyncio
import hashlib
import threading
import uuid
from collections import OrderedDict
from collections.abc import Iterator
from typing import Any

import dask.config
import dask.utils
import distributed
from distributed import WorkerPlugin
from distributed.protocol import pickle as dask_pickle

import _vordapy

from ._scenario_model import load_bim_bytes
from ._scenario_run import Job, RunOptions, ScenarioResult, ScenarioRunner
from ._scenario_travel import (
    Packed, arrival_timeout, batches, check_shared, late_batch, lost_batch, pack_jobs, portable_result, unpack_job,
)

__all__ = ["ClusterBatch", "loaded_models"]

# The bytes of loaded models a worker process keeps between calls (the
# Dask setting "vordapy.model-cache-bytes" changes it, as a number or a
# text such as "2 GiB"); the model of a call under way is always kept.
MODEL_CACHE_BYTES = 512 * 2**20


_WHERE = "the cluster"

# Dask's functions carry no annotations: typed here as what they are to us.
_as_completed: Any = distributed.as_completed
_dumps: Any = dask_pickle.dumps


class _Loaded:
    """A model loaded in this worker process, with its threads' runners."""

    __slots__ = ("model", "size", "idle", "busy")

    def __init__(self, model: _vordapy.Model, size: int) -> None:
        self.model = model
        self.size = size
        self.idle: list[ScenarioRunner] = []
        self.busy = 0

    @property
    def weight(self) -> int:
        return self.size * (1 + len(self.idle) + self.busy)

    def close(self) -> None:
        for runner in self.idle:
            runner.close()
        self.model.__exit__(None, None, None)


class _WorkerModels:
    """This process's models, as a worker of a cluster: the bytes that the
    plugins of calls under way brought, and the models loaded from them,
    least recently used first."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._offered: dict[str, dict[str, bytes]] = {}  # digest -> plugin name -> bytes
        self._loaded: OrderedDict[str, _Loaded] = OrderedDict()

    def offer(self, digest: str, name: str, bim: bytes) -> None:
        with self._lock:
            self._offered.setdefault(digest, {})[name] = bim

    def withdraw(self, digest: str, name: str) -> None:
        with self._lock:
            offers = self._offered.get(digest, {})
            offers.pop(name, None)
            if not offers:
                self._offered.pop(digest, None)

    def acquire(self, digest: str) -> tuple[_Loaded, ScenarioRunner]:
        """A runner of the model ``digest`` for this thread's batch."""
        with self._lock:
            entry = self._loaded.get(digest)
            if entry is None:
                offers = self._offered.get(digest)
                if not offers:
                    raise RuntimeError(f"the model {digest} has not reached this worker")
                bim = next(iter(offers.values()))
                entry = self._loaded[digest] = _Loaded(load_bim_bytes(bim), len(bim))
            self._loaded.move_to_end(digest)
            entry.busy += 1
            runner = entry.idle.pop() if entry.idle else None
        if runner is None:
            try:
                runner = ScenarioRunner(entry.model)
            except BaseException:
                with self._lock:
                    entry.busy -= 1
                raise
        return entry, runner

    def release(self, entry: _Loaded, runner: ScenarioRunner) -> None:
        with self._lock:
            entry.busy -= 1
            entry.idle.append(runner)
            self._trim()

    def _trim(self) -> None:
        """Closes the least recently used models that are not in use until
        the rest fit the budget; the most recent one stays."""
        budget = dask.utils.parse_bytes(dask.config.get("vordapy.model-cache-bytes", MODEL_CACHE_BYTES))
        total = sum(entry.weight for entry in self._loaded.values())
        for digest in list(self._loaded)[:-1]:
            if total <= budget:
                break
            entry = self._loaded[digest]
            if entry.busy:
                continue
            del self._loaded[digest]
            total -= entry.weight
            entry.close()

    def numbers(self) -> dict[str, int]:
        with self._lock:
            return {digest: entry.model.number for digest, entry in self._loaded.items()}


_models = _WorkerModels()


def loaded_models() -> dict[str, int]:
    """The models this worker process keeps loaded: digest -> model number."""
    return _models.numbers()


class ModelBytes(WorkerPlugin):
    """Gives a worker the bytes of a model, under their digest, for the
    time the plugin is registered."""

    def __init__(self, digest: str, name: str, bim: bytes) -> None:
        self.digest = digest
        self.name = name
        self.bim = bim

    def setup(self, worker: Any) -> None:
        _models.offer(self.digest, self.name, self.bim)

    def teardown(self, worker: Any) -> None:
        _models.withdraw(self.digest, self.name)


def run_batch(digest: str, packed: list[Packed], options: RunOptions) -> list[ScenarioResult]:
    """A task: the scenarios of one batch on this worker's model."""
    entry, runner = _models.acquire(digest)
    try:
        with runner.session():
            return [portable_result(runner.run(unpack_job(job), options), _dumps) for job in packed]
    finally:
        _models.release(entry, runner)


# What run_scenarios passes on to Client.submit for every batch.
SUBMIT_OPTIONS = ("resources", "workers", "priority", "retries")


class ClusterBatch:
    """The jobs of a batch, sent to the cluster of ``client`` at once;
    :meth:`arrivals` gives the results as they come, :meth:`close` cancels
    the batches not yet done and takes the model back."""

    def __init__(self, client: Any, bim: bytes, jobs: list[Job], options: RunOptions, batch_size: int | None,
                 submit: dict[str, Any]) -> None:
        self._client = client
        self._options = options
        check_shared(options, _dumps)
        packed, self._refused = pack_jobs(jobs, _dumps)
        digest = hashlib.sha256(bim).hexdigest()
        self._plugin_name = f"vordapy-model-{digest[:16]}-{uuid.uuid4().hex}"
        client.register_plugin(ModelBytes(digest, self._plugin_name, bim), name=self._plugin_name)
        threads = sum(client.nthreads().values()) or 1
        call_id = uuid.uuid4().hex
        self._batches = batches(packed, batch_size, threads)
        submit = {"retries": 1, **submit}
        self._futures: list[Any] = []
        try:
            for number, batch in enumerate(self._batches):
                self._futures.append(client.submit(
                    run_batch, digest, batch, options, key=f"vordapy-scenarios-{call_id}-{number}", pure=False, **submit
                ))
        except BaseException:
            self.close()
            raise

    def arrivals(self) -> Iterator[ScenarioResult]:
        yield from self._refused
        batch_of = {future.key: batch for future, batch in zip(self._futures, self._batches)}
        timeout = arrival_timeout(self._options)
        try:
            for future in _as_completed(self._futures, loop=self._client.loop, timeout=timeout):
                batch = batch_of.pop(future.key)
                try:
                    done = future.result()
                except (Exception, asyncio.CancelledError) as failure:  # Dask's cancellation is asyncio's
                    done = lost_batch(batch, failure, _WHERE)
                yield from done
        except TimeoutError:  # the deadline has passed: what has not come back is given up
            self._client.cancel(self._futures)
            for batch in batch_of.values():
                yield from late_batch(batch)

    def close(self) -> None:
        try:
            if self._futures:
                self._client.cancel([future for future in self._futures if not future.done()])
            self._client.unregister_worker_plugin(self._plugin_name)
        except Exception:  # the cluster went away: nothing left to tidy
            pass
