"""Model maths: aggregates over index sets with conditions, powers, the
arithmetic builtins, set operations and formatted output; and every
example of the language documentation that shows its output."""

import pathlib
import re

import pytest

import _vordapy as vp

LANGUAGE_DOC = pathlib.Path(__file__).resolve().parents[2] / "docs" / "language.md"

# A fenced example, the line "Output:" and the fenced text it writes (no
# fence inside either).
EXAMPLE = re.compile(r"```\n((?:(?!```).)*)```\n\nOutput:\n\n```text\n((?:(?!```).)*)```", re.S)


def documented_examples():
    return EXAMPLE.findall(LANGUAGE_DOC.read_text())


@pytest.fixture
def run_writes(load_source, capsys):
    """run_writes(source) -> (exec status, what the run wrote on its output)."""

    def run(source):
        model = load_source(source)
        capsys.readouterr()
        model.run()
        return model.exec_status, capsys.readouterr().out

    return run


def test_the_documentation_shows_examples_with_their_output():
    assert len(documented_examples()) >= 5


@pytest.mark.parametrize("source,output", documented_examples(),
                         ids=lambda text: text.splitlines()[0][:40] if "\n" in text else None)
def test_documented_example_writes_what_the_documentation_shows(run_writes, source, output):
    assert run_writes(source) == (vp.ExecStatus.OK, output)


@pytest.mark.parametrize("expression,written", [
    # aggregates: integer or real by the body, conditions, dependent domains
    ("sum(i in 1..10) i", "55"),
    ("sum(i in 1..3) i / 2", "3"),
    ("sum(i in 1..4 | i mod 2 = 0, j in 1..i) 1", "6"),
    ("sum(i in 1..3) i * 2 + 100", "112"),
    ("sum(i in 1..3) i * sum(j in 1..i) j", "25"),
    ("prod(i in 1..0) 7", "1"),
    ("sum(x in [1.5, 2.25]) x", "3.75"),
    ("max(x in [2.0, exp(1000) - exp(1000)]) x", "nan"),
    # powers
    ("(-2)^31", "-2147483648"),
    ("2^0.5 * 2^0.5", "2.0000000000000004"),
    ("0.5^2000", "0"),
    ("10.0^400", "inf"),
    # builtins
    ("ceil(2.000001)", "3"),
    ("round(-0.5)", "-1"),
    ("log(exp(3))", "3"),
    ("card((1..10) - {5, 50})", "9"),
    # formatted reals and fields
    ("str(-1.5, 7, 3)", " -1.500"),
    ("str(1e300, 0, 0)", f"{1e300:.0f}"),  # the exact binary value's digits
    ("str(0.1, 0, 20)", "0.10000000000000000555"),
    ("str(\"long text\", 3)", "long text"),
])
def test_expression_values(run_writes, expression, written):
    assert run_writes(f"writeln({expression});") == (vp.ExecStatus.OK, written + "\n")


def test_set_operations_keep_the_order_of_their_operands(run_writes):
    status, out = run_writes("""
        public A: set of string = {"pear", "apple", "fig"};
        public B: set of string = {"kiwi", "apple"};
        proc show(s: set of string) for e in s do write(e, " "); end writeln; end
        show(A + B); show(B + A); show(A * B); show(A - B); show(B - A - B);
        """)
    assert status is vp.ExecStatus.OK
    assert out == "pear apple fig kiwi \nkiwi apple pear fig \napple \npear fig \n\n"


def test_set_operation_results_reach_python_as_sets(load_source):
    model = load_source("""
        public A: set of integer = {3, 1};
        public U: set of integer;
        public I: set of real;
        U := A + (1..4) - {2};
        I := {0.5, 1.5} * {1.5, 2.5};
        init to "vordapy:" U, I end
        """)
    assert model.run() == {"U": {1, 3, 4}, "I": {1.5}}
    assert model.exec_status is vp.ExecStatus.OK


@pytest.mark.parametrize("source,status,message", [
    ("writeln(min(i in 1..0) i);", vp.ExecStatus.MATHERR, ":1:9: run-time error: 'min' over no values"),
    ("public e: set of real;\nwriteln(max(x in e | x > 0) x);", vp.ExecStatus.MATHERR, "'max' over no values"),
    ("writeln(sum(i in 1..70000) i);", vp.ExecStatus.MATHERR, "integer overflow"),
    ("writeln(3^21);", vp.ExecStatus.MATHERR, "integer overflow"),
    ("writeln(2^-2);", vp.ExecStatus.MATHERR, "integer power with a negative exponent"),
    ("writeln((-1.0)^0.5);", vp.ExecStatus.MATHERR, "power of a negative number with a fractional exponent"),
    ("writeln(0.0^-2.5);", vp.ExecStatus.MATHERR, "division by zero"),
    ("writeln(log(0.0));", vp.ExecStatus.MATHERR, "logarithm of a number that is not positive"),
    ("writeln(sqrt(-4));", vp.ExecStatus.MATHERR, "square root of a negative number"),
    ("writeln(floor(-3e9));", vp.ExecStatus.MATHERR, "value out of the integer range"),
    ("writeln(str(1.5, -1001));", vp.ExecStatus.ERROR, "field width -1001 is out of range"),
    ("writeln(str(1.5, 0, 101));", vp.ExecStatus.ERROR, "precision 101 is out of range"),
], ids=lambda v: v if isinstance(v, str) and len(v) < 40 else None)
def test_domain_errors_and_overflow_end_the_run(load_source, capfd, source, status, message):
    model = load_source(source)
    capfd.readouterr()
    model.run()
    captured = capfd.readouterr()
    assert model.exec_status is status
    assert captured.out == ""
    assert message in captured.err


@pytest.mark.parametrize("source,message", [
    ('writeln(sum(i in 1..3) "a");', "'sum' needs numbers, found string"),
    ("writeln(sum(i in 1..3 | i) i);", "condition is integer, expected boolean"),
    ("writeln(sum(i in 1..2) i + i);", "'i' is an index of the 'sum' before it, whose body ends at '+'"),
    ('writeln(card({1} + {"a"}));', "operator '+' cannot combine set of integer and set of string"),
    ("writeln(card([1, 2]));", "'card' needs a set or a range"),
    ('writeln(str("a", 4, 2));', "a precision needs a number, found string"),
])
def test_type_errors_are_refused_when_compiling(compile_source, capfd, source, message):
    with pytest.raises(RuntimeError):
        compile_source(source)
    assert message in capfd.readouterr().err
