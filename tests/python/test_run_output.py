"""What runs write: reals as text, and messages that the model's error
stream cannot take."""

import io

import pytest

import _vordapy as vp


def significant_digits(text):
    """The digits of a written real from its first non-zero digit to its last."""
    mantissa = text.lower().split("e")[0]
    return len(mantissa.lstrip("-").replace(".", "").strip("0"))


@pytest.mark.parametrize("expression,value", [
    ("0.1 + 0.2", 0.1 + 0.2),
    ("0.1 + 0.7", 0.1 + 0.7),
    ("1 / 3", 1 / 3),
    ("2 / 3", 2 / 3),
    ("3.14159265", 3.14159265),
    ("1e20 / 3", 1e20 / 3),
    ("5e-324", 5e-324),
    ("2.0", 2.0),
])
def test_reals_are_written_in_the_shortest_form_that_reads_back(load_source, expression, value):
    model = load_source(f"""
        private x: real = {expression};
        private s: stream;
        s := open("vordapy:OUT", "w");
        writeln(s, x);
        writeln(s, str(x));
        close(s);
        """)
    out = io.StringIO()
    model.symbols["OUT"] = out
    model.run()
    assert model.exec_status is vp.ExecStatus.OK
    written, as_string = out.getvalue().splitlines()
    assert as_string == written
    assert float(written) == value
    assert significant_digits(written) <= significant_digits(repr(value))


def test_message_the_error_stream_cannot_take_goes_to_the_process(load_source, tmp_path, capfd):
    # Messages of the vordapy driver in a run that ends well go to sys.stderr
    # directly; what reaches the model's error stream is the runtime's own.
    model = load_source("private z = 0;\nwriteln(1 div z);\n")
    model.set_default_stream(vp.StreamType.ERROR, str(tmp_path / "missing" / "err.txt"))
    model.run()
    assert model.exec_status is vp.ExecStatus.MATHERR  # a failed run keeps the result of its failure
    err = capfd.readouterr().err
    assert ".vd:2:11: run-time error: division by zero\n" in err
    assert err.count("run-time error: cannot open '") == 1  # why the error stream failed, once
