"""Model output in a Jupyter notebook: a real kernel executes a notebook
whose cell runs a model, and the model's lines reach the notebook while the
run goes on, in order with the cell's own prints."""

import time

import pytest

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")

CELL = '''
import vordapy as vp
model = vp.from_source("""
writeln("line 1");
sleep(1500);
writeln("line 2");
""")
print("before")
vp.run(model)
print("after")
'''


class TimedClient(nbclient.NotebookClient):
    """Notes when each stream output of the kernel arrives."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.arrivals = []

    def output(self, outs, msg, display_id, cell_index):
        if msg["msg_type"] == "stream":
            self.arrivals.append((time.monotonic(), msg["content"]["name"], msg["content"]["text"]))
        return super().output(outs, msg, display_id, cell_index)


@pytest.mark.timeout(180)
def test_model_lines_arrive_while_the_run_goes_on_in_order_with_prints(third_party_children):
    notebook = nbformat.v4.new_notebook()
    notebook.cells.append(nbformat.v4.new_code_cell(CELL))
    client = TimedClient(notebook, timeout=120, kernel_name="python3")
    client.execute()
    stdout = [(when, text) for when, name, text in client.arrivals if name == "stdout"]
    assert "".join(text for _, text in stdout) == "before\nline 1\nline 2\nafter\n"
    first = next(when for when, text in stdout if "line 1" in text)
    second = next(when for when, text in stdout if "line 2" in text)
    # line 1 was shown while the model slept, not with the run's end.
    assert second - first >= 1.0, stdout


# A notebook of %%vorda cells, run by a real kernel: data from the
# namespace, live output, results in variables, errors naming cell lines.
MAGIC_CELLS = [
    # 0: the extension and the data the model takes by name
    '%load_ext vordapy\n'
    'import pandas as pd\n'
    'items = ["apple", "pear"]\n'
    'my_costs = pd.Series({"apple": 0.4, "pear": 0.5})\n'
    'markup = 1.5\n',
    # 1: a model that prints while it runs; its output into `result`
    '%%vorda --data items,cost=my_costs --out result -p MARKUP={markup} --model shop\n'
    'model "Shop <&>";\n'
    'param MARKUP = 1.25;\n'
    'public items: set of string;\n'
    'public cost: array(items) of real;\n'
    'init from "vordapy:" items, cost end\n'
    'public price: array(items) of real;\n'
    'for i in items do price[i] := cost[i] * MARKUP; end\n'
    'writeln("line 1");\n'
    'sleep(1500);\n'
    'writeln("line 2");\n'
    'init to "vordapy:" price end\n',
    # 2: the result is a dict; the kept model shows as HTML
    'print(type(result).__name__, sorted((k, round(v, 9)) for k, v in result["price"].items()))\n'
    'shop\n',
    # 3: the same as pandas objects
    '%%vorda --data items --out frames --pandas\n'
    'public items: set of string;\n'
    'init from "vordapy:" items end\n'
    'public size_of: array(items) of integer;\n'
    'for i in items do size_of[i] := size(i); end\n'
    'init to "vordapy:" size_of end\n',
    'print(type(frames["size_of"]).__name__, list(frames["size_of"].index.names), frames["size_of"].to_dict())\n',
    # 5: a compile error on the cell's fourth line
    '%%vorda\n'
    'model Bad;\n'
    'public x: integer;\n'
    'x := y + 1;\n',
    # 6: a run-time error on the cell's third line
    '%%vorda\n'
    'public n: integer;\n'
    'n := 1 div (n - n);\n',
    # 7: data the notebook does not have
    '%%vorda --data nowhere\n'
    'writeln(1);\n',
]


@pytest.mark.timeout(180)
def test_vorda_cells_in_a_real_kernel(third_party_children):
    notebook = nbformat.v4.new_notebook()
    notebook.cells = [nbformat.v4.new_code_cell(text) for text in MAGIC_CELLS]
    client = TimedClient(notebook, timeout=120, kernel_name="python3", allow_errors=True)
    client.execute()
    outputs = [cell.outputs for cell in notebook.cells]

    def text(index, name="stdout"):
        return "".join(o["text"] for o in outputs[index] if o["output_type"] == "stream" and o["name"] == name)

    def error(index):
        (failure,) = [o for o in outputs[index] if o["output_type"] == "error"]
        return failure

    assert not any(o["output_type"] == "error" for index in range(5) for o in outputs[index]), outputs[:5]
    # The model's lines arrived while it ran.
    assert text(1) == "line 1\nline 2\n"
    lines = [(when, chunk) for when, name, chunk in client.arrivals if name == "stdout" and "line" in chunk]
    first = next(when for when, chunk in lines if "line 1" in chunk)
    second = next(when for when, chunk in lines if "line 2" in chunk)
    assert second - first >= 1.0, lines
    assert text(2) == "dict [('apple', 0.6), ('pear', 0.75)]\n"
    (shown,) = [o for o in outputs[2] if o["output_type"] == "execute_result"]
    markup = shown["data"]["text/html"]
    assert "Shop &lt;&amp;&gt;" in markup and "<&>" not in markup
    assert shown["data"]["text/plain"] == "<Model 'Shop <&>' version 0, loaded, last run OK, exit code 0, no problem (-1)>"
    assert text(4) == "Series ['items'] {'apple': 5, 'pear': 4}\n"

    compile_failure = error(5)
    assert compile_failure["ename"] == "CompileError"
    assert compile_failure["traceback"] == [
        "CompileError: Error in compilation phase (a semantic error has been detected)",
        "cell.vd:4:6: error: undeclared name 'y'",
        "    x := y + 1;",
        "         ^",
    ]
    run_failure = error(6)
    assert run_failure["ename"] == "RunError"
    assert "cell.vd:3:8: run-time error: division by zero" in run_failure["evalue"]
    # IPython shows a magic's usage error as a line on the error stream.
    assert text(7, "stderr") == "UsageError: %%vorda: --data names 'nowhere', which the notebook does not define\n"
