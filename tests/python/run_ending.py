"""Ending the model runs a test leaves behind, in its teardown, so that one
failing test cannot hang the ones after it: a run still under way is asked
to stop, then to terminate, and a run that outlives both fails the test
loudly. Such a run is kept, its model never released (releasing a model
waits for its run), and the test process leaves without finalizing once
the session has reported (conftest.py), since finalizing would wait for the
run as well."""

import time

import pytest

STOP_WAIT = 5.0  # seconds a run may take to end after each request

# (model, thread) of every run that no request could end.
endless = []


def _ended(model, thread, limit):
    deadline = time.monotonic() + limit
    while True:
        running = model.is_loaded and model.is_running
        if not running and (thread is None or not thread.is_alive()):
            return True
        if time.monotonic() >= deadline:
            return False
        if thread is not None and not running:
            thread.join(0.01)
        else:
            time.sleep(0.01)


def end_run(model, thread=None):
    """Ends the model's run, and the thread that runs it, if either is still
    under way; fails the test when neither a stop nor a terminate request
    ends them."""
    if _ended(model, thread, 0):
        return
    for request in ("stop", "terminate"):
        if model.is_loaded and model.is_running:
            getattr(model, request)()
        if _ended(model, thread, STOP_WAIT):
            return
    endless.append((model, thread))
    pytest.fail(f"a model run did not end after a stop and a terminate request ({2 * STOP_WAIT:.0f} s): it is "
                f"left running, its model is never released, and the test process exits without finalizing "
                f"after the session", pytrace=False)


def end_runs(runs):
    """end_run for every (model, thread) of `runs`, all of them even when
    one fails."""
    failure = None
    for model, thread in runs:
        try:
            end_run(model, thread)
        except pytest.fail.Exception as error:
            failure = failure or error
    if failure:
        raise failure


def release_models(models):
    """Ends every model's run, then releases the model; a model whose run
    cannot be ended is kept (and the test fails)."""
    try:
        end_runs([(model, None) for model in models])
    finally:
        kept = {id(model) for model, _ in endless}
        for model in models:
            if id(model) not in kept:
                model.__exit__(None, None, None)
