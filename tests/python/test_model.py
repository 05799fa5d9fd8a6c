"""Model objects: loading, cloning, release, properties, status words and
the control operations, against models compiled by our compiler."""

import copy
import gc
import io
import sys
import tracemalloc
import weakref

import pytest

import _vordapy as vp
import vordapy  # noqa: F401  (its reprs of Model are among the members below)

SHOP = """
    @doc "A small shop"
    @author.name "Ann"
    model Shop version "1.2.3";
    @unit "kg"
    @doc.short "weights"
    public w: array(1..3) of real;
    public n: integer = 4;
    """

ANONYMOUS = """
    public x: integer;
    """

UNLOADED = "Attempt to access an unloaded Model."


@pytest.fixture
def shop(load_source):
    return load_source(SHOP)


def test_properties_of_a_loaded_model(compile_source):
    model = vp.load_model(compile_source(SHOP, user_comment="first try"))
    assert model.is_loaded
    assert model.name == "Shop"
    assert model.version == 1002003
    assert model.user_comment == "first try"
    assert model.sys_comment.startswith("Vorda compiler")
    assert isinstance(model.number, int)
    assert model.size > 0
    assert model.objective_value == 0.0
    assert model.is_running is False
    assert model.exit_code == 0
    assert model.exec_status is vp.ExecStatus.OK
    assert model.symbols == {} and model.symbols is model.symbols
    model.__exit__(None, None, None)


def test_absent_texts_are_none(load_source):
    model = load_source(ANONYMOUS)
    assert model.name is None
    assert model.user_comment is None


def test_every_instance_has_its_own_number(shop, load_source):
    other = load_source(SHOP)
    assert shop.number != other.number


def test_load_model_arguments(compile_source, kvaltest):
    path = compile_source(SHOP)
    vp.load_model(path).__exit__(None, None, None)
    assert kvaltest.args("KVALloadmod") == [str(path), "*"]
    assert kvaltest.calls("KVALloadmodsec") == 0
    vp.load_model(path, flags="").__exit__(None, None, None)  # any optional argument: the secured load
    assert kvaltest.args("KVALloadmodsec") == [str(path), "*", "", None, None, None]
    vp.load_model(path, public_keys_file=None).__exit__(None, None, None)
    assert kvaltest.calls("KVALloadmodsec") == 1 and kvaltest.calls("KVALloadmod") == 2
    with pytest.raises(RuntimeError, match="^KVALloadmod: model object not loaded.$"):
        vp.load_model(path, "f", "pw.txt", "key.pem", "pub.keys")  # this runtime knows no flags "f"
    assert kvaltest.args("KVALloadmodsec") == [str(path), "*", "f", "pw.txt", "key.pem", "pub.keys"]


def test_load_failures(tmp_path, compile_source, kvaltest):
    with pytest.raises(RuntimeError) as error:
        vp.load_model(None)
    assert str(error.value) == "load_model: bim_path must not be None"
    with pytest.raises(TypeError):
        vp.load_model(None, 42)  # the conversion of flags fails first
    with pytest.raises(RuntimeError, match="^KVALloadmod: model object not loaded.$"):
        vp.load_model(tmp_path / "missing.bim")
    damaged = tmp_path / "damaged.bim"
    damaged.write_bytes(compile_source(SHOP).read_bytes()[:-3])
    with pytest.raises(RuntimeError, match="^KVALloadmod: model object not loaded.$"):
        vp.load_model(damaged)
    kvaltest.force("KVALloadmod", 1)
    with pytest.raises(RuntimeError, match="^KVALloadmod: model object not loaded.$"):
        vp.load_model(compile_source(SHOP))


@pytest.mark.parametrize("make_copy", [vp.Model, copy.copy, copy.deepcopy], ids=["init", "copy", "deepcopy"])
def test_clones_are_independent(shop, make_copy):
    shop.symbols["x"] = 1
    clone = make_copy(shop)
    assert clone.is_loaded and clone.number != shop.number
    assert clone.name == "Shop" and clone.exit_code == 0 and clone.symbols == {}
    assert clone.symbols is not shop.symbols
    shop.__exit__(None, None, None)
    assert clone.is_loaded and clone.name == "Shop"
    clone.__exit__(None, None, None)


class Tagged(vp.Model):
    def __init__(self, source, tag):
        super().__init__(source)
        self.tag = tag


class Slotted(vp.Model):
    __slots__ = ()


@pytest.mark.parametrize("make_copy,deep", [(copy.copy, False), (copy.deepcopy, True)], ids=["copy", "deepcopy"])
def test_copies_of_a_subclass_keep_its_class_and_attributes(shop, make_copy, deep):
    tagged = Tagged(shop, ["a"])
    tagged.me = tagged
    clone = make_copy(tagged)
    assert type(clone) is Tagged
    assert clone.is_loaded and clone.name == "Shop" and clone.number not in (shop.number, tagged.number)
    assert clone.tag == ["a"] and (clone.tag is tagged.tag) is not deep
    assert clone.me is (clone if deep else tagged)  # deep: the copy refers to itself
    assert clone.symbols == {} and clone.symbols is not tagged.symbols
    for model in (clone, tagged):
        model.__exit__(None, None, None)


@pytest.mark.parametrize("make_copy", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_copies_of_a_subclass_without_dict_and_of_an_unloaded_one(shop, make_copy):
    slotted = Slotted(shop)
    clone = make_copy(slotted)
    assert type(clone) is Slotted and clone.is_loaded and clone.number != slotted.number
    for model in (clone, slotted):
        model.__exit__(None, None, None)
    unloaded = make_copy(slotted)
    assert type(unloaded) is Slotted and not unloaded.is_loaded


def test_copy_methods_refuse_other_objects():
    with pytest.raises(TypeError):
        vp.Model.__copy__(object())
    with pytest.raises(TypeError):
        vp.Model.__deepcopy__(object(), {})


def test_clone_passes_the_model_number(shop, kvaltest):
    clone = copy.copy(shop)
    assert kvaltest.args("KVALloadmodsec") == [str(shop.number), "*", "!CLONE!", None, None, None]
    clone.__exit__(None, None, None)


def test_clone_of_unloaded_model_is_unloaded(shop):
    shop.__exit__(None, None, None)
    for clone in (vp.Model(shop), copy.copy(shop), copy.deepcopy(shop)):
        assert not clone.is_loaded


def test_clone_failure(shop, kvaltest):
    kvaltest.force("KVALloadmodsec", 1)
    with pytest.raises(RuntimeError, match="^KVALloadmodsec: error cloning model.$"):
        copy.copy(shop)
    kvaltest.force("KVALgetmodprop", 6)
    with pytest.raises(RuntimeError) as error:
        copy.copy(shop)
    assert str(error.value) == "Vorda native interface call KVALgetmodprop failed (code 6). "


def test_with_block_releases(shop, kvaltest):
    with shop as same:
        assert same is shop
    assert not shop.is_loaded
    assert kvaltest.calls("KVALunloadmod") == 1
    for read in (lambda: shop.name, lambda: shop.symbols, lambda: shop.exit_code, lambda: shop.is_running):
        with pytest.raises(RuntimeError, match=f"^{UNLOADED}$"):
            read()
    assert shop.__exit__(None, None, None) is False
    assert kvaltest.calls("KVALunloadmod") == 1


def test_with_block_lets_exceptions_through(shop):
    with pytest.raises(KeyError):
        with shop:
            raise KeyError("inside")
    assert not shop.is_loaded


def test_destructor_unloads(compile_source, kvaltest):
    model = vp.load_model(compile_source(SHOP))
    del model
    gc.collect()
    assert kvaltest.calls("KVALunloadmod") == 1


def test_failed_unload_is_reported_and_keeps_the_model(shop, kvaltest, monkeypatch):
    captured = io.StringIO()
    monkeypatch.setattr(sys, "stderr", captured)
    kvaltest.force("KVALunloadmod", 2)
    assert shop.__exit__(None, None, None) is False
    assert captured.getvalue() == (
        "Unexpected exception during Model destruction: Vorda native interface call KVALunloadmod failed "
        "(code 2). \n")
    assert shop.is_loaded
    kvaltest.unforce("KVALunloadmod")


def test_property_failure(shop, kvaltest):
    kvaltest.force("KVALgetmodprop", 9)
    for read in (lambda: shop.name, lambda: shop.size, lambda: shop.sec_status.is_signed):
        with pytest.raises(RuntimeError) as error:
            read()
        assert str(error.value) == "Vorda native interface call KVALgetmodprop failed (code 9). "


PROBLEM_CASES = [
    # word: valid, available, optimal, finished, infeasible, unbounded, failed
    (-1, (False, False, False, False, False, False, False)),
    (0x03, (True, True, True, True, False, False, False)),
    (0x05, (True, True, False, False, False, False, False)),
    (0x06, (True, False, False, False, False, False, False)),
    (0x07, (True, True, False, True, True, False, False)),
    (0x09, (True, True, False, True, False, True, False)),
    (0x0B, (True, True, False, True, False, False, True)),
    (0x13, (False, True, True, True, False, False, False)),
]


@pytest.mark.parametrize("word,expected", PROBLEM_CASES)
def test_problem_status_decoding(shop, kvaltest, word, expected):
    kvaltest.force("KVALgetprobstat", word)
    for status in (shop.problem_status, shop.prob_status):
        assert status.status_code == word
        assert (status.is_problem_valid, status.is_solution_available, status.is_solution_optimal,
                status.is_optimization_finished, status.is_problem_infeasible, status.is_problem_unbounded,
                status.is_optimization_failed) == expected


def test_problem_status_of_a_model_without_problem(shop):
    assert shop.problem_status.status_code == -1


SECURITY_CASES = [
    # word: signed, encrypted, checked, verified
    (0x00, (False, False, False, False)),
    (0x06, (True, False, True, True)),
    (0x0A, (True, False, True, False)),
    (0x04, (False, False, False, False)),
    (0x01, (False, True, False, False)),
    (0x0F, (True, True, True, False)),
]


@pytest.mark.parametrize("word,expected", SECURITY_CASES)
def test_security_status_decoding(shop, kvaltest, word, expected):
    kvaltest.force("KVALgetmodprop.11", word)
    status = shop.sec_status
    assert status.status_code == word
    assert (status.is_signed, status.is_encrypted, status.is_signature_checked,
            status.is_signature_verified) == expected


def test_key_fingerprint(shop, kvaltest):
    assert shop.key_fingerprint is None
    before = kvaltest.calls("KVALgetmodprop")
    assert shop.key_fingerprint is None
    assert kvaltest.calls("KVALgetmodprop") == before + 1  # no second query when unsigned
    kvaltest.force("KVALgetmodprop.11", 0x06)
    kvaltest.force_text("KVALgetmodprop.12", "ab:cd")
    assert shop.key_fingerprint == "ab:cd"
    kvaltest.force_text("KVALgetmodprop.12", None)
    assert shop.key_fingerprint is None


def test_status_objects_keep_their_model_alive(compile_source):
    model = vp.load_model(compile_source(SHOP))
    problem, security = model.problem_status, model.sec_status
    del model
    gc.collect()
    assert problem.status_code == -1 and security.status_code == 0


def test_status_objects_of_a_released_model(shop):
    problem, security = shop.problem_status, shop.sec_status
    shop.__exit__(None, None, None)
    for read in (lambda: problem.status_code, lambda: problem.is_solution_optimal, lambda: security.is_signed):
        with pytest.raises(RuntimeError, match=f"^{UNLOADED}$"):
            read()
    with pytest.raises(RuntimeError, match=f"^{UNLOADED}$"):
        shop.problem_status


def properties_of(cls):
    return [name for name, value in vars(cls).items() if isinstance(value, property)]


@pytest.mark.parametrize("cls,count", [(vp.Model, 16), (vp.ProblemStatus, 11), (vp.SecurityStatus, 5)])
def test_read_only_properties_name_themselves(shop, cls, count):
    instance = {vp.Model: shop, vp.ProblemStatus: shop.problem_status, vp.SecurityStatus: shop.sec_status}[cls]
    names = properties_of(cls)
    assert len(names) == count
    for name in names:
        with pytest.raises(AttributeError) as error:
            setattr(instance, name, 1)
        assert str(error.value) == f"property '{name}' of '{cls.__name__}' object has no setter"
        with pytest.raises(AttributeError) as error:
            delattr(instance, name)
        assert str(error.value) == f"property '{name}' of '{cls.__name__}' object has no deleter"


def test_config_properties_name_themselves_and_still_set():
    config = vp.config
    names = properties_of(vp.Config)
    assert names == ["bim_prefix", "default_working_directory", "locale_directory", "max_stack_dump_depth"]
    for name in names:
        value = getattr(config, name)
        setattr(config, name, value)
        assert getattr(config, name) == value
        with pytest.raises(AttributeError) as error:
            delattr(config, name)
        assert str(error.value) == f"property '{name}' of 'Config' object has no deleter"


@pytest.mark.parametrize("code", [1, 12, 127, -1])
def test_exec_status_of_an_unknown_code(shop, kvaltest, code):
    kvaltest.force("KVALdbg_runmod", code)
    shop.run()
    with pytest.raises(ValueError):
        shop.exec_status
    kvaltest.force("KVALdbg_runmod", 0)
    shop.run()
    assert shop.exec_status is vp.ExecStatus.OK


# ---- control operations ----------------------------------------------------


def test_stop_and_terminate_when_not_running(shop, kvaltest):
    assert shop.stop() is False
    assert kvaltest.calls("KVALstoprunmod") == 0
    assert shop.terminate() is None
    assert kvaltest.calls("KVALtermrunmod") == 1


def test_reset(shop, kvaltest):
    shop.reset()
    kvaltest.force("KVALresetmod", 3)
    with pytest.raises(RuntimeError) as error:
        shop.reset()
    assert str(error.value) == "Vorda native interface call KVALresetmod failed (code 3). "
    assert shop.is_loaded


def test_export_problem(shop, kvaltest):
    kvaltest.force("KVALexportprob", 0)
    shop.export_problem()
    assert kvaltest.args("KVALexportprob")[1:] == [None, None, None]
    shop.export_problem(None, "out.lp")
    assert kvaltest.args("KVALexportprob")[1:] == [None, "out.lp", None]
    shop.export_problem("l", "out.lp")
    assert kvaltest.args("KVALexportprob")[1:] == ["l", "out.lp", None]
    kvaltest.unforce("KVALexportprob")
    kvaltest.force("KVALexportprob", 7)
    with pytest.raises(RuntimeError, match=r"^Vorda native interface call KVALexportprob failed \(code 7\). $"):
        shop.export_problem()  # no reason given: the fixed text alone
    kvaltest.unforce("KVALexportprob")
    with pytest.raises(RuntimeError, match=r"^Vorda native interface call KVALexportprob failed \(code \d+\). "
                                           r"The model has no optimisation problem to export\.$"):
        shop.export_problem()


def test_model_default_stream(shop, kvaltest):
    shop.set_default_stream(vp.StreamType.OUTPUT | vp.StreamType.LINBUF)
    args = kvaltest.args("KVALsetdefstream")
    assert args[0] is not None and args[1:] == ["18", None]
    shop.set_default_stream(vp.StreamType.ERROR, "err.txt")
    assert kvaltest.args("KVALsetdefstream")[1:] == ["8", "err.txt"]
    kvaltest.force("KVALsetdefstream", 1)
    with pytest.raises(RuntimeError) as error:
        shop.set_default_stream(vp.StreamType.OUTPUT)
    assert str(error.value) == "Vorda native interface call KVALsetdefstream failed (code 1). "


def test_annotations(shop):
    assert shop.get_annotations() == {"doc": "A small shop", "author.name": "Ann"}
    assert shop.get_annotations("w") == {"unit": "kg", "doc.short": "weights"}
    assert shop.get_annotations("w", "doc") == {"doc.short": "weights"}
    assert shop.get_annotations(None, "author") == {"author.name": "Ann"}
    assert shop.get_annotations("n") == {}


def test_annotations_answers_of_the_runtime(shop, kvaltest):
    kvaltest.force_annotations([])
    assert shop.get_annotations() == {}
    kvaltest.force_annotations(["a", "1", "b", "2"])
    assert shop.get_annotations() == {"a": "1", "b": "2"}
    kvaltest.force_annotations(["a", "1", "a", "3", "odd"])
    assert shop.get_annotations() == {"a": "3"}
    kvaltest.force_annotations([b"a", b"\xff"])  # not UTF-8
    with pytest.raises(RuntimeError, match="^bad cast$"):
        shop.get_annotations()
    kvaltest.force_annotation_count(-2)
    with pytest.raises(RuntimeError) as error:
        shop.get_annotations()
    assert str(error.value) == "Vorda native interface call KVALgetannotations failed (code -2). "


GUARDED = {
    "problem_status": lambda m: m.problem_status,
    "prob_status": lambda m: m.prob_status,
    "sec_status": lambda m: m.sec_status,
    "exit_code": lambda m: m.exit_code,
    "exec_status": lambda m: m.exec_status,
    "key_fingerprint": lambda m: m.key_fingerprint,
    "name": lambda m: m.name,
    "number": lambda m: m.number,
    "objective_value": lambda m: m.objective_value,
    "is_running": lambda m: m.is_running,
    "size": lambda m: m.size,
    "sys_comment": lambda m: m.sys_comment,
    "user_comment": lambda m: m.user_comment,
    "version": lambda m: m.version,
    "symbols": lambda m: m.symbols,
    "get_annotations": lambda m: m.get_annotations(),
    "run": lambda m: m.run(),
    "stop": lambda m: m.stop(),
    "terminate": lambda m: m.terminate(),
    "export_problem": lambda m: m.export_problem(),
    "reset": lambda m: m.reset(),
    "set_default_stream": lambda m: m.set_default_stream(vp.StreamType.OUTPUT),
    "find_identifier": lambda m: m.find_identifier("n"),
}

# Usable on an unloaded model: the state, the context manager and clones.
UNGUARDED = {
    "is_loaded": lambda m: m.is_loaded is False,
    "__enter__": lambda m: m.__enter__() is m,
    "__exit__": lambda m: m.__exit__(None, None, None) is False,
    "__copy__": lambda m: not copy.copy(m).is_loaded,
    "__deepcopy__": lambda m: not copy.deepcopy(m).is_loaded,
    "__init__": lambda m: not vp.Model(m).is_loaded,
    # given by the package (imported above)
    "__repr__": lambda m: repr(m) == "<Model (unloaded)>",
    "_repr_html_": lambda m: m._repr_html_() == "<p><b>Model</b> (unloaded)</p>",
}


def test_the_tables_name_every_member():
    own = {name for name in vars(vp.Model) if not name.startswith("__") or name in UNGUARDED}
    assert own - {"__doc__", "__module__"} == set(GUARDED) | set(UNGUARDED)


@pytest.mark.parametrize("member", GUARDED)
def test_guarded_members_after_exit(shop, kvaltest, member):
    shop.__exit__(None, None, None)
    calls_before = kvaltest.calls("KVALgetmodprop")
    with pytest.raises(RuntimeError) as error:
        GUARDED[member](shop)
    assert str(error.value) == UNLOADED
    assert kvaltest.calls("KVALgetmodprop") == calls_before


@pytest.mark.parametrize("member", UNGUARDED)
def test_unguarded_members_after_exit(shop, member):
    shop.__exit__(None, None, None)
    assert UNGUARDED[member](shop)


def test_guards_come_before_conversions(shop):
    shop.__exit__(None, None, None)
    for call in (shop.stop, shop.terminate, shop.reset, lambda: shop.export_problem(1, 2),
                 lambda: shop.set_default_stream(vp.StreamType.OUTPUT, 3), lambda: shop.get_annotations(4)):
        with pytest.raises(RuntimeError, match=f"^{UNLOADED}$"):
            call()


def test_remove_temp_directory(kvaltest):
    vp.remove_temp_directory()
    kvaltest.force("KVALremovetmpdir", 3)
    with pytest.raises(RuntimeError) as error:
        vp.remove_temp_directory()
    assert str(error.value) == "Vorda native interface call KVALremovetmpdir failed (code 3). "


def test_no_leaks_over_load_clone_release(compile_source):
    path = compile_source(SHOP)
    path_refs = sys.getrefcount(path)

    def cycle():
        model = vp.load_model(path)
        clone = copy.deepcopy(model)
        with clone:
            clone.symbols["k"] = [1, 2]
            clone.problem_status.is_solution_optimal
        model.__exit__(None, None, None)

    for _ in range(50):
        cycle()
    gc.collect()
    objects = len(gc.get_objects())
    tracemalloc.start()
    for _ in range(500):
        cycle()
    gc.collect()
    grown = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    assert grown < 64 * 1024
    assert len(gc.get_objects()) <= objects + 10
    assert sys.getrefcount(path) == path_refs


# ---- cyclic garbage collection --------------------------------------------


class Observed(vp.Model):
    """A Model that weak references can watch."""


class Writer:
    """A stream object that holds its model, as one that stops it would."""

    encoding = "utf-8"
    loaded_when_finalised = []

    def __init__(self, model):
        self.model, self.lines = model, []

    def write(self, text):
        self.lines.append(text)

    def __del__(self):
        Writer.loaded_when_finalised.append(self.model.is_loaded)


@pytest.fixture
def manual_gc():
    """Only gc.collect() collects, so that a cycle is seen to stay until then."""
    gc.disable()
    yield
    gc.enable()


def test_a_stream_object_holding_its_model_is_collected(compile_source, kvaltest, manual_gc):
    model = vp.load_model(compile_source(SHOP))
    writer = Writer(model)
    model.symbols["out"] = writer
    gone = weakref.ref(writer)
    Writer.loaded_when_finalised.clear()
    del model, writer
    assert gone() is not None and kvaltest.calls("KVALunloadmod") == 0
    gc.collect()
    assert gone() is None
    assert Writer.loaded_when_finalised == [True]  # collection clears, it does not unload
    assert kvaltest.calls("KVALunloadmod") == 1  # the destructor does


CYCLES = {
    "symbols": lambda m: m.symbols.__setitem__("me", m),
    "symbols list": lambda m: m.symbols.__setitem__("all", [m]),
    "problem status": lambda m: m.symbols.__setitem__("status", m.problem_status),
    "security status": lambda m: m.symbols.__setitem__("status", m.sec_status),
    "instance attribute": lambda m: setattr(m, "me", m),
    "status attribute": lambda m: setattr(m, "status", m.prob_status),
}


@pytest.mark.parametrize("link", CYCLES)
def test_cycles_through_a_model_are_collected(shop, kvaltest, manual_gc, link):
    model = Observed(shop)
    CYCLES[link](model)
    gone = weakref.ref(model)
    del model
    assert gone() is not None
    gc.collect()
    assert gone() is None
    assert kvaltest.calls("KVALunloadmod") == 1


def test_a_released_model_in_a_cycle_is_collected(shop, manual_gc):
    model = Observed(shop)
    model.me = model
    model.__exit__(None, None, None)
    gone = weakref.ref(model)
    del model
    gc.collect()
    assert gone() is None


COLLECTING = """
    public n: integer;
    private s: stream;
    s := open("vordapy:out", "w");
    for k in 1..3 do
      writeln(s, k);
    end
    close(s);
    n := 5;
    init to "vordapy:" n end
    """


def test_collection_during_a_run_leaves_the_run_alone(compile_source):
    model = Observed(vp.load_model(compile_source(COLLECTING)))
    data = {"model": model}  # the input refers back to the running model
    seen = []

    class Collecting(Writer):
        def write(self, text):
            gc.collect()
            seen.append([any(r is data for r in gc.get_referents(self.model)), self.model.is_running])
            super().write(text)

    writer = Collecting(model)
    model.symbols["out"] = writer
    output = model.run(data)
    assert output == {"n": 5} and model.exec_status is vp.ExecStatus.OK
    assert "".join(writer.lines).split() == ["1", "2", "3"]
    assert seen and all(s == [True, True] for s in seen)  # the run's input is reported while it runs
    assert not any(r is data for r in gc.get_referents(model))  # and no longer afterwards
    gone = weakref.ref(model)
    del model, writer, data
    gc.collect()
    assert gone() is None
