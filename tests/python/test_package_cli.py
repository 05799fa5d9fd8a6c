"""The vordac command of the package (vordapy._cli), in process and as
python -m vordapy."""

import os
import subprocess
import sys

import pytest

import vordapy as vp
from vordapy._cli import main

MODEL = """\
param N = 2;
public sq: integer;
sq := N * N;
writeln("N is ", N);
init to "vordapy:" sq end
exit(N);
"""


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "m.vd"
    path.write_text(MODEL)
    return path


@pytest.mark.parametrize("argv", [["--help"], ["-h"], ["run", "--help"], ["compile", "--help"]])
def test_help_exits_zero_and_prints_usage(capsys, argv):
    with pytest.raises(SystemExit) as leaving:
        main(argv)
    assert leaving.value.code == 0
    assert "usage: vordac" in capsys.readouterr().out


KEY_USAGE = "usage: vordac keygen [-n NAME] [--protect [-P PASSPHRASE_FILE]] SECRET_KEY_FILE PUBLIC_KEY_FILE\n"


@pytest.mark.parametrize("argv,usage", [
    (["help"], "usage: vordac [-h]"),
    (["help", "compile"], "usage: vordac [-h]"),
    (["help", "run"], "usage: vordac run [-h]"),
    *[([command, flag], KEY_USAGE) for command in ("keygen", "fingerprint", "sign", "verify")
      for flag in ("--help", "-h")],
    (["keygen", "-n", "x", "--help"], KEY_USAGE),
    (["help", "verify"], KEY_USAGE),
])
def test_every_command_helps_on_stdout_with_status_zero(monkeypatch, capfd, argv, usage):
    monkeypatch.delenv("LD_PRELOAD", raising=False)  # the key tool links its own runtime
    try:
        status = main(argv)
    except SystemExit as leaving:  # argparse's --help
        status = leaving.code
    captured = capfd.readouterr()
    assert (status, captured.err) == (0, "")
    assert captured.out.startswith(usage)


def test_help_of_an_unknown_command_is_a_usage_error(capsys):
    assert main(["help", "frobnicate"]) == 64
    captured = capsys.readouterr()
    assert captured.out == "" and "vordac: help: no command 'frobnicate'" in captured.err


def test_version_names_the_package_runtime_and_format(capsys):
    assert main(["--version"]) == 0
    assert capsys.readouterr().out == f"vordac {vp.__version__} ({vp.version}, BIM format {vp.bim_version})\n"


def test_dash_l_lists_the_compiled_code_and_writes_no_file(source, monkeypatch, capfd):
    monkeypatch.delenv("LD_PRELOAD", raising=False)
    assert main(["-l", str(source)]) == 0
    out = capfd.readouterr().out
    assert "routine main" in out and " sq " in out
    assert not source.with_suffix(".bim").exists()


def test_compile_then_run_with_parameters_prints_output_and_exits_with_the_models_code(source, capsys):
    assert main([str(source), "-D", "N=3"]) == 0
    assert main(["run", str(source.with_suffix(".bim"))]) == 3
    assert capsys.readouterr().out == "N is 3\nsq = 9\n"
    assert main(["run", str(source.with_suffix(".bim")), "N=4"]) == 4
    assert capsys.readouterr().out == "N is 4\nsq = 16\n"


def test_run_reads_input_and_writes_output_in_binary_format(tmp_path, capsys):
    (tmp_path / "io.vd").write_text('public n: integer;\ninit from "vordapy:" n end\n'
                                    'public twice = 2 * n;\ninit to "vordapy:" twice end\n')
    vp.write_binary(tmp_path / "in.bin", {"n": 21})
    assert main(["compile", "-o", str(tmp_path / "io.bim"), str(tmp_path / "io.vd")]) == 0
    assert main(["run", str(tmp_path / "io.bim"), "--input", str(tmp_path / "in.bin"),
                 "--output", str(tmp_path / "out.bin")]) == 0
    assert vp.read_binary(tmp_path / "out.bin") == {"twice": 42}
    assert capsys.readouterr().out == "twice = 42\n"


@pytest.mark.parametrize("text, code, message", [
    ("x := ;\n", 1, "m.vd:1:6: error: an expression expected"),
    ("public x: integer;\nx := \"s\";\n", 2, "m.vd:2:6: error: assigned value is string"),
])
def test_compile_failures_exit_with_the_compilers_code_and_print_its_messages(tmp_path, capsys, text, code,
                                                                             message):
    (tmp_path / "m.vd").write_text(text)
    assert main([str(tmp_path / "m.vd")]) == code
    assert message in capsys.readouterr().err


def test_failures_of_files_runs_and_command_lines(tmp_path, capsys):
    assert main([str(tmp_path / "absent.vd")]) == 1
    assert "absent.vd: error: cannot read source" in capsys.readouterr().err
    assert main(["run", str(tmp_path / "absent.bim")]) == 1
    (tmp_path / "div.vd").write_text("public z: integer;\nz := 1 div z;\n")
    assert main([str(tmp_path / "div.vd")]) == 0
    assert main(["run", str(tmp_path / "div.bim")]) == 1
    assert "vordac: model run ended with MATHERR" in capsys.readouterr().err
    for argv in ([], ["-o", "x.bim", "a.vd", "b.vd"], ["--no-such-option", "a.vd"]):
        with pytest.raises(SystemExit) as leaving:
            main(argv)
        assert leaving.value.code == 64


def test_python_dash_m_vordapy_is_the_same_command(source):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    helped = subprocess.run([sys.executable, "-m", "vordapy", "--help"], capture_output=True, text=True, env=env,
                            timeout=60)
    assert helped.returncode == 0 and "usage: vordac" in helped.stdout
    subprocess.run([sys.executable, "-m", "vordapy", str(source)], check=True, env=env, timeout=60)
    ran = subprocess.run([sys.executable, "-m", "vordapy", "run", str(source.with_suffix(".bim")), "N=5"],
                         capture_output=True, text=True, env=env, timeout=60)
    assert (ran.returncode, ran.stdout) == (5, "N is 5\nsq = 25\n")
