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
