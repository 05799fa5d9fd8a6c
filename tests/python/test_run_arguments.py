"""Model.run: the parameter text handed to the runtime, the checks of its
arguments and what the run leaves in the Model."""

import pathlib

import pytest

import _vordapy as vp

MODEL = """
    model Params;
    param N = 1;
    public x: integer;
    """


@pytest.fixture
def model(load_source):
    return load_source(MODEL)


def params_passed(kvaltest):
    return kvaltest.args("KVALdbg_runmod")[1]


@pytest.mark.parametrize("params,text", [
    ({"N": 10}, "N=10"),
    ({"N": 10, "NAME": "a b"}, 'N=10,NAME="a b"'),
    ({"X": None, "F": True, "R": 2.5}, "X='',F=True,R=2.5"),
    ({"S": 'a"b\\c'}, 'S="a\\"b\\\\c"'),
    ({"é,=": "ü"}, 'é,=="ü"'),
    ({}, ""),
    ("N=3,M='x'", "N=3,M='x'"),
    (pathlib.PurePosixPath("N=4"), "N=4"),
    (None, None),
])
def test_parameter_text(model, kvaltest, params, text):
    kvaltest.force("KVALdbg_runmod", 0)
    assert model.run(None, params) == {}
    assert params_passed(kvaltest) == text


def test_parameter_values_use_str(model, kvaltest):
    class Shown:
        def __str__(self):
            return "shown"

    class Broken:
        def __str__(self):
            raise KeyError("no text")

    kvaltest.force("KVALdbg_runmod", 0)
    model.run(exec_params={"A": Shown(), "B": 10**20})
    assert params_passed(kvaltest) == f"A=shown,B={10**20}"
    with pytest.raises(KeyError, match="no text"):
        model.run(exec_params={"A": Broken()})


@pytest.mark.parametrize("input_data,params,error,message", [
    (None, {"N": 1, 2: 3}, RuntimeError, "Invalid parameter name provided (must be string)."),
    (None, b"N=1", ValueError, "exec_params must be a dict or string"),
    ([1], {"N": 1}, ValueError, "input_data must be a dict or None"),
    ([1], b"N=1", ValueError, "exec_params must be a dict or string"),
    ("x", None, ValueError, "input_data must be a dict or None"),
])
def test_argument_errors_come_before_the_run(model, kvaltest, input_data, params, error, message):
    with pytest.raises(error) as raised:
        model.run(input_data, params)
    assert str(raised.value) == message
    assert kvaltest.calls("KVALdbg_runmod") == 0


def test_parameter_type_error_of_the_path_protocol(model, kvaltest):
    with pytest.raises(TypeError):
        model.run(exec_params=12)
    assert kvaltest.calls("KVALdbg_runmod") == 0


@pytest.mark.parametrize("result,status", [(0, vp.ExecStatus.OK), (3, vp.ExecStatus.MATHERR),
                                           (128, vp.ExecStatus.STOP), (16, vp.ExecStatus.NULLREF)])
def test_run_result_is_stored(model, kvaltest, result, status):
    kvaltest.force("KVALdbg_runmod", result)
    first, second = model.run(), model.run()
    assert first == {} and second == {} and first is not second
    assert model.exec_status is status
    args = kvaltest.args("KVALdbg_runmod")
    assert args[2] is None and args[3] is not None  # no debugger; the run context as user pointer


def test_unknown_run_result_reads_as_value_error(model, kvaltest):
    kvaltest.force("KVALdbg_runmod", 99)
    model.run()
    with pytest.raises(ValueError):
        model.exec_status


def test_run_of_an_unloaded_model(model):
    model.__exit__(None, None, None)
    with pytest.raises(RuntimeError, match="^Attempt to access an unloaded Model.$"):
        model.run()
