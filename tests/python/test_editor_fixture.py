"""The model that the editor extension's grammar tests tokenize
(editors/vscode/test/fixtures/plan.vd) is a real model: it compiles, runs
with its data and solves, so that the grammar is checked on Vorda the
compiler takes."""

import math
import pathlib

import vordapy as vp

FIXTURE = pathlib.Path(__file__).resolve().parents[2] / "editors" / "vscode" / "test" / "fixtures" / "plan.vd"


def test_the_editor_fixture_compiles_runs_and_solves(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    saved = vp.config.default_working_directory
    vp.config.default_working_directory = str(tmp_path)
    try:
        with vp.from_source(FIXTURE.read_text(encoding="utf-8"), name="plan") as model:
            data = {"demand": {("steel", 1): 20, ("copper", 2): 15, ("steel", 4): 30},
                    "Prices": {"steel": 3.0, "copper": 4.0}}
            result = vp.run(model, data)
            assert model.exit_code == 0
            assert vp.solve_info(model).outcome == "optimal"
            assert set(result) == {"plan", "capacity.dual", "store.redcost", "problem.gap", "notes"}
            # The solver gives plan["steel", 3] as -0: a value of zero reads as 0.
            zeros = [key for key, value in result["plan"].items() if value == 0]
            assert zeros and all(math.copysign(1.0, result["plan"][key]) > 0 for key in zeros)
        assert (tmp_path / "plan.log").read_text().startswith('plan of plan "A"\t(weekly): ')
    finally:
        vp.config.default_working_directory = saved
