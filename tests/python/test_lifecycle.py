"""Start-up and shutdown, seen from fresh interpreters: the runtime starts
once at import, is finished exactly once at exit, and models alive at exit
make no runtime calls after that."""

import subprocess
import sys
import textwrap

import pytest

# Preamble of every child: the runtime library's test control, loaded before
# the module so that start-up itself can be made to fail (from the package
# folder beside the module, where the module finds it).
PREAMBLE = """
import ctypes, importlib.util, os, sys
folder = os.path.dirname(importlib.util.find_spec("_vordapy").origin)
control = ctypes.CDLL(os.path.join(folder, "vordapy", "libkval_rt.so"))
control.kvaltest_force.argtypes = [ctypes.c_char_p, ctypes.c_int]
control.kvaltest_trace.argtypes = [ctypes.c_char_p]
"""


def run_child(code, trace=None):
    script = PREAMBLE
    if trace:
        script += f"control.kvaltest_trace({str(trace).encode()!r})\n"
    script += textwrap.dedent(code)
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)


def traced_calls(trace):
    return [line.split("\t")[0] for line in trace.read_text().splitlines()]


def test_import_and_exit_print_nothing_and_finish_once(tmp_path):
    trace = tmp_path / "trace.txt"
    child = run_child("import _vordapy\n", trace)
    assert (child.returncode, child.stdout, child.stderr) == (0, "", "")
    assert traced_calls(trace).count("KVALfinish") == 1


def test_models_alive_at_exit_make_no_calls_after_finish(tmp_path, compile_source):
    trace = tmp_path / "trace.txt"
    bim = compile_source("model Kept;\npublic x: integer;\n")
    child = run_child(f"""
        import copy, _vordapy as vp
        models = [vp.load_model({str(bim)!r}) for _ in range(3)]
        models.append(copy.copy(models[0]))
        status = models[0].problem_status
        """, trace)
    assert (child.returncode, child.stderr) == (0, "")
    calls = traced_calls(trace)
    assert calls.count("KVALfinish") == 1
    assert "KVALunloadmod" not in calls[calls.index("KVALfinish"):]


def test_exit_hook_run_twice_by_hand(tmp_path):
    trace = tmp_path / "trace.txt"
    child = run_child("""
        import atexit, _vordapy as vp
        registry = vp.symbols
        atexit._run_exitfuncs()
        atexit._run_exitfuncs()
        assert vp.symbols is registry and registry["sys"] is sys
        print("ok")
        """, trace)
    assert (child.returncode, child.stdout, child.stderr) == (0, "ok\n", "")
    assert traced_calls(trace).count("KVALfinish") == 1


def test_models_released_after_the_exit_hook_drop_their_handles(tmp_path, compile_source):
    trace = tmp_path / "trace.txt"
    bim = compile_source("public x: integer;\n")
    child = run_child(f"""
        import atexit, _vordapy as vp
        model = vp.load_model({str(bim)!r})
        atexit._run_exitfuncs()
        assert model.__exit__(None, None, None) is False
        assert not model.is_loaded
        """, trace)
    assert (child.returncode, child.stderr) == (0, "")
    calls = traced_calls(trace)
    assert "KVALunloadmod" not in calls


def test_finish_failure_is_reported_on_sys_stderr():
    child = run_child("""
        import atexit, io, _vordapy as vp
        control.kvaltest_force(b"KVALfinish", 3)
        captured = io.StringIO()
        sys.stderr = captured
        atexit._run_exitfuncs()
        sys.stderr = sys.__stderr__
        print(repr(captured.getvalue()))
        """)
    assert child.returncode == 0, child.stderr
    assert child.stdout == repr("ERROR while releasing Vorda, KVALfinish returned 3\n") + "\n"
    assert child.stderr == ""


@pytest.mark.parametrize("replacement", ["del sys.stderr", "sys.stderr = None"])
def test_finish_failure_without_sys_stderr_goes_to_the_process(replacement):
    child = run_child(f"""
        import _vordapy
        control.kvaltest_force(b"KVALfinish", 5)
        {replacement}
        """)
    assert child.returncode == 0
    assert "ERROR while releasing Vorda, KVALfinish returned 5\n" in child.stderr


def test_finish_failure_at_process_exit_goes_to_the_process():
    # os._exit skips both the interpreter's and the process's exit handlers;
    # a C-level exit runs only the process-exit hook.
    child = run_child("""
        import _vordapy
        control.kvaltest_force(b"KVALfinish", 6)
        libc = ctypes.CDLL(None)
        sys.stdout.flush()
        libc.exit(0)
        """)
    assert child.returncode == 0
    assert child.stderr == "ERROR while releasing Vorda, KVALfinish returned 6\n"


def test_process_exit_finishes_the_runtime_after_static_destructors(tmp_path, compile_source):
    # A C-level exit runs static destructors before the process-exit hook
    # finishes the runtime; the runtime's registries must outlive them.
    trace = tmp_path / "trace.txt"
    bim = compile_source("model Kept;\npublic x: integer;\nx := 1;\n")
    child = run_child(f"""
        import _vordapy as vp
        models = [vp.load_model({str(bim)!r}) for _ in range(2)]
        models[0].run()
        libc = ctypes.CDLL(None)
        sys.stdout.flush()
        libc.exit(0)
        """, trace)
    assert (child.returncode, child.stderr) == (0, "")
    assert traced_calls(trace).count("KVALfinish") == 1


@pytest.mark.parametrize("function,result,message", [
    ("KVALinit", 7, "Error during Vorda initialization: 7"),
    ("KVALregstatdso", 2, "Failed to register pyinit driver: 2"),
])
def test_start_up_failures_fail_the_import(function, result, message):
    child = run_child(f"""
        control.kvaltest_force({function.encode()!r}, {result})
        for attempt in range(2):
            try:
                import _vordapy
            except ImportError as error:
                print(type(error).__name__, error)
        """)
    assert child.returncode == 0, child.stderr
    assert child.stdout == f"ImportError {message}\n" * 2


def test_registration_result_one_is_success():
    child = run_child("""
        control.kvaltest_force(b"KVALregstatdso", 1)
        import _vordapy
        print(_vordapy.version)
        """)
    assert child.returncode == 0 and child.stdout.strip(), child.stderr


# Patterns of what may be alive or running when the interpreter exits, and
# ways of ending it. None of them may make the bindings report leaked
# instances or leave anything else on stderr, none may change the exit
# code, and none may call the runtime after it has been finished.
ALIVE_AT_EXIT = {
    "models": """
        models = [vp.load_model(BIM) for _ in range(2)]
        models.append(copy.deepcopy(models[0]))
        """,
    "model in a cycle": """
        model = vp.load_model(BIM)
        model.symbols["me"] = model
        del model
        """,
    "stream object holding its model": """
        class Writer:
            def __init__(self, model):
                self.model = model
            def write(self, text):
                self.model.stop()
        model = vp.load_model(BIM)
        model.symbols["out"] = Writer(model)
        """,
    "status objects": """
        model = vp.load_model(BIM)
        problem, security = model.problem_status, model.sec_status
        del model
        """,
    "status object in a cycle": """
        model = vp.load_model(BIM)
        model.symbols["status"] = model.sec_status
        del model
        """,
    "subclass in a cycle": """
        class Kept(vp.Model):
            pass
        kept = Kept(vp.load_model(BIM))
        kept.me = kept
        """,
    "daemon thread running a model": """
        import threading, time
        busy = vp.load_model(BUSY)
        threading.Thread(target=busy.run, daemon=True).start()
        while not busy.is_running:
            time.sleep(0.01)
        print("running")
        """,
    "daemon thread holding a model it does not run": """
        import threading, time
        def hold():
            model = vp.load_model(BIM)
            status = model.sec_status
            time.sleep(100)
        threading.Thread(target=hold, daemon=True).start()
        time.sleep(0.2)
        """,
    "daemon thread's run waiting in a Python stream": """
        chatty = vp.load_model(CHATTY)
        output_to(chatty, lambda text: time.sleep(100))
        threading.Thread(target=chatty.run, daemon=True).start()
        time.sleep(0.2)
        """,
    "sys.exit while a daemon thread runs a model": """
        run_in_daemon(vp.load_model(BUSY))
        sys.exit(4)
        """,
    "sys.exit while a daemon thread's model writes to a Python stream": """
        chatty = vp.load_model(CHATTY)
        chatty.symbols["me"] = chatty
        output_to(chatty, lambda text: None)
        run_in_daemon(chatty)
        del chatty
        sys.exit(6)
        """,
    "SystemExit raised by a stream during a run": """
        chatty = vp.load_model(CHATTY)
        output_to(chatty, lambda text: sys.exit(3))
        chatty.run()
        """,
    "SystemExit raised by a stream in a daemon thread's run": """
        chatty = vp.load_model(CHATTY)
        output_to(chatty, lambda text: sys.exit(3))
        thread = threading.Thread(target=chatty.run, daemon=True)
        thread.start()
        thread.join()
        assert chatty.exec_status is vp.ExecStatus.STOP
        """,
    "uncaught error holding models, sys.stderr None": """
        models = [vp.load_model(BIM), vp.load_model(BUSY)]
        models[0].symbols["all"] = models
        run_in_daemon(models[1])
        try:
            models[0].find_identifier(42)
        except TypeError as error:
            kept = error
        sys.stderr = None
        raise RuntimeError("left uncaught")
        """,
    "model in a cycle with a running daemon thread at sys.exit": """
        class Holder:
            pass
        holder = Holder()
        holder.model = vp.load_model(BUSY)
        holder.model.symbols["holder"] = holder
        holder.status = holder.model.problem_status
        run_in_daemon(holder.model)
        del holder
        sys.exit(7)
        """,
}

# Helpers of the patterns above.
CHILD_HELPERS = """
import threading, time

def output_to(model, write):
    # The model's output goes to a text stream whose write calls `write`.
    stream = type("Stream", (), {"encoding": "utf-8", "write": lambda self, text: write(text)})()
    model.symbols["out"] = stream
    model.set_default_stream(vp.StreamType.OUTPUT, "vordapy:out")

def run_in_daemon(model):
    threading.Thread(target=model.run, daemon=True).start()
    while not model.is_running:
        time.sleep(0.01)
"""


# The exit code of the patterns that do not end with 0.
EXIT_CODES = {
    "sys.exit while a daemon thread runs a model": 4,
    "sys.exit while a daemon thread's model writes to a Python stream": 6,
    "SystemExit raised by a stream during a run": 3,
    "uncaught error holding models, sys.stderr None": 1,
    "model in a cycle with a running daemon thread at sys.exit": 7,
}


@pytest.mark.parametrize("pattern", ALIVE_AT_EXIT)
def test_nothing_is_reported_leaked_at_exit(tmp_path, compile_source, pattern):
    trace = tmp_path / "trace.txt"
    bim = compile_source("model Kept;\npublic x: integer;\n", name="kept")
    busy = compile_source("for k in 1..100000 do\n  sleep(5);\nend\n", name="busy")
    chatty = compile_source('for k in 1..100000000 do writeln("line ", k); end\n', name="chatty")
    child = run_child(f"import copy, _vordapy as vp\nBIM, BUSY, CHATTY = {str(bim)!r}, {str(busy)!r}, {str(chatty)!r}\n"
                      + CHILD_HELPERS + textwrap.dedent(ALIVE_AT_EXIT[pattern]), trace)
    assert (child.returncode, child.stderr) == (EXIT_CODES.get(pattern, 0), "")
    calls = traced_calls(trace)
    assert calls.count("KVALfinish") == 1
    assert "KVALunloadmod" not in calls[calls.index("KVALfinish"):]

