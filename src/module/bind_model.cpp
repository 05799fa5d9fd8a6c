// The Python classes Model, ProblemStatus and SecurityStatus, the
// enumerations, and the module functions load_model and
// remove_temp_directory.
//
// Where nanobind would show an argument as `object | None` or a result as
// plain `object` or `dict`, an explicit signature or a typed result gives
// what the operation really takes and returns; names, defaults and None
// handling stay those of the nb::arg annotations.
#include "module/bindings.h"

#include "base/py_text.h"
#include "convert/to_python.h"
#include "model/control.h"
#include "model/model.h"
#include "model/stream_type.h"
#include "module/model_gc.h"
#include "module/properties.h"
#include "run/run_api.h"
#include "run/run_context.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <new>

namespace nb = nanobind;

namespace vordapy {

namespace {

// A text property of the model: a str, or None when the model has none.
using optional_text = nb::typed<nb::object, std::optional<nb::str>>;
// A symbol registry: stream names (str) to Python objects.
using symbol_table = nb::typed<nb::dict, nb::str, nb::any>;

// A guarded read-only property of a loaded model.
template <typename Getter>
void loaded_property(nb::class_<Model> &cls, const char *name, Getter getter, const char *doc) {
    // `getter` is captured by value because the bound lambda outlives this call: it runs at each
    // later read of the property, long after `getter` itself has gone.
    read_only_property(
        cls, name,
        [getter](Model &model) {
            // The check comes before the getter on every read, so a getter may use `model.handle`
            // without testing it. On an unloaded model the read raises and the getter is not run.
            model.check_loaded();
            return getter(model);
        },
        doc);
}

// Only for property codes whose value is text, since it reads the `s` member of the result. Codes
// with a numeric value are read through `i` or `u` by their own getters in bind_model.
optional_text text_property(const Model &model, int code) { return text_or_none(model.property(code).s); }

// A new status object of a loaded model, holding the Python Model object.
template <typename Status>
Status status_of(nb::handle_t<Model> self) {
    // The check covers the moment at which the status object is fetched. It throws before a Status
    // exists, so an unloaded model gives an exception and not an object without a model behind it.
    nb::inst_ptr<Model>(self)->check_loaded();
    // `nb::borrow` takes a new reference, so the status keeps its Model alive even when the caller
    // drops the Model: after `s = load_model(p).problem_status` the model lives as long as `s`.
    // The traverse slots of the status classes report this reference to the garbage collector.
    return Status(nb::borrow(self));
}

// A clone of the model behind `self` as an instance of self's own class, so
// that copying a subclass of Model gives that subclass. Like any Python copy
// it does not call the class's __init__; the instance dictionary, when the
// class has one, is copied into the clone (deeply when `memo` is given).
nb::object clone_of(nb::handle_t<Model> self, nb::handle memo) {
    const Model &source = *nb::inst_ptr<Model>(self);
    // This allocates the Python object without building the Model in it. Until it is marked ready,
    // `nb::inst_ready` is false for it, which is how traverse_model and clear_model know to leave
    // the C++ part alone if a collection happens in between.
    nb::object clone = nb::inst_alloc(self.type());
    new (nb::inst_ptr<Model>(clone)) Model(source);  // on failure the clone is released unbuilt
    // Must follow the constructor: from here on nanobind runs the Model destructor when the object
    // is freed. Marked any earlier, a constructor that throws would lead to the destruction of a
    // Model that was never built.
    nb::inst_mark_ready(clone);
    // Model is bound without an instance dictionary, so a plain Model is finished here. A Python
    // subclass normally has one, unless it declares `__slots__` throughout, and goes on to the
    // copy below.
    if (!nb::hasattr(self, "__dict__")) return clone;
    nb::object state = self.attr("__dict__");
    // An invalid handle is how `__copy__` says that there is no memo; `__deepcopy__` passes the
    // dictionary that it was given, which is valid even when empty.
    if (memo.is_valid()) {
        // Registered first, so that a reference to the model inside its own
        // dictionary is copied as the clone rather than cloned again.
        memo[nb::int_(reinterpret_cast<uintptr_t>(self.ptr()))] = clone;
        // The caller's memo is passed on so that an object reached both from this dictionary and
        // from elsewhere in the same deep copy is copied once and stays shared among the copies.
        state = nb::module_::import_("copy").attr("deepcopy")(state, memo);
    }
    // The entries go into the clone's own dictionary, which is not replaced. After a shallow copy,
    // rebinding `clone.tag` leaves the source as it was, but a list stored under `tag` is the same
    // list in both.
    clone.attr("__dict__").attr("update")(state);
    return clone;
}

}  // namespace

void bind_enumerations(nb::module_ &module) {
    // `is_flag` lets Python combine members, as in `StreamType.OUTPUT | StreamType.LINBUF`, and
    // lets the combination pass as a StreamType argument. Without it a call could name only one
    // member.
    nb::enum_<StreamType>(module, "StreamType", nb::is_flag(),
                          "Stream type flags for Config.set_default_stream and Model.set_default_stream.")
        .value("INPUT", StreamType::INPUT)
        .value("OUTPUT", StreamType::OUTPUT)
        .value("APPEND", StreamType::APPEND)
        .value("ERROR", StreamType::ERROR)
        .value("LINBUF", StreamType::LINBUF);
    // Not a flag type: a status is exactly one of these members. A code without an entry here has
    // no Python member to convert to, so a further status must be added to this list before
    // `exec_status` can return it.
    nb::enum_<ExecStatus>(module, "ExecStatus", "Execution status codes returned by Model.exec_status.")
        .value("BREAK", ExecStatus::BREAK)
        .value("ERROR", ExecStatus::ERROR)
        .value("IOERR", ExecStatus::IOERR)
        .value("MATHERR", ExecStatus::MATHERR)
        .value("NIFCT", ExecStatus::NIFCT)
        .value("NULLREF", ExecStatus::NULLREF)
        .value("OK", ExecStatus::OK)
        .value("STOP", ExecStatus::STOP);
}

// Registers Model before bind_status registers the status classes that its properties return. That
// works because nanobind looks up the Python type when a value is converted, so those classes must
// exist by the first read of such a property, not by this call.
void bind_model(nb::module_ &module) {
    // One text for `problem_status` and `prob_status`, which are two names of the same property.
    static constexpr const char *kProblemDoc = "Problem status object with optimization result information.";
    // The slots make Model a type that the cyclic garbage collector tracks. The one constructor
    // bound below takes another Model, so `Model()` raises TypeError; Python gets its first Model
    // from functions such as load_model or execute_model.
    nb::class_<Model> cls(module, "Model",
                          "Represents a loaded Vorda model. Provides methods for execution, data access, and "
                          "stream management.",
                          nb::type_slots(model_gc_slots));
    // The explicit signatures of __enter__, __copy__ and __deepcopy__ give
    // type checkers the Model that these return (the bound functions return
    // a plain object); that of __exit__ tells them that it never swallows
    // an exception.
    cls.def(nb::init<const Model &>(),
            "Load a further instance (a clone) of the model that another Model has loaded.\n\n"
            "The clone has its own model number, an empty symbols dictionary and no run results yet "
            "(exit_code 0); a clone of an unloaded Model is unloaded too.\n\n"
            "Args:\n"
            "    arg: the Model to clone.\n\n"
            "Raises:\n"
            "    TypeError: when arg is not a Model.\n"
            "    RuntimeError: when the runtime cannot load the clone.")
        .def("__enter__", [](nb::object self) { return self; }, nb::sig("def __enter__(self) -> typing.Self"),
             "Enter a with block: the model is released when the block is left.\n\n"
             "Returns:\n"
             "    This same Model.")
        .def(
            "__exit__",
            [](Model &model, nb::handle, nb::handle, nb::handle) {
                // Releases the model at once instead of waiting for the last reference, so a
                // variable or status object that still holds the Model does not delay the
                // unloading. The Python object itself remains and answers `is_loaded` with False.
                model.drop();
                return false;
            },
            nb::arg("arg0").none() = nb::none(), nb::arg("arg1").none() = nb::none(),
            nb::arg("arg2").none() = nb::none(),
            nb::sig("def __exit__(self, arg0: object | None = None, arg1: object | None = None, "
                    "arg2: object | None = None) -> typing.Literal[False]"),
            "Leave a with block: stop a run in progress, drop the model's symbols and unload it.\n\n"
            "Afterwards is_loaded is False and every operation that needs the model raises RuntimeError. "
            "Failures while unloading are written to sys.stderr, never raised.\n\n"
            "Args:\n"
            "    arg0: the exception type of the block, or None (not looked at).\n"
            "    arg1: the exception, or None (not looked at).\n"
            "    arg2: the traceback, or None (not looked at).\n\n"
            "Returns:\n"
            "    False, so that an exception raised in the block goes on.")
        .def("__copy__", [](nb::handle_t<Model> self) { return clone_of(self, nb::handle()); },
             nb::sig("def __copy__(self) -> typing.Self"),
             "A clone of the model, as copy.copy makes it (see Model(arg)).\n\n"
             "The clone is of the same class; an instance dictionary is copied shallowly.\n\n"
             "Returns:\n"
             "    A new Model with a further instance of the loaded model (an unloaded one for an unloaded "
             "source).\n\n"
             "Raises:\n"
             "    RuntimeError: when the runtime cannot load the clone.")
        .def("__deepcopy__", [](nb::handle_t<Model> self, nb::dict memo) { return clone_of(self, memo); },
             nb::sig("def __deepcopy__(self, arg: dict[typing.Any, typing.Any], /) -> typing.Self"),
             "A clone of the model, as copy.deepcopy makes it (see Model(arg)).\n\n"
             "The clone is of the same class; an instance dictionary is copied deeply.\n\n"
             "Args:\n"
             "    arg: the memo dictionary of copy.deepcopy.\n\n"
             "Returns:\n"
             "    A new Model with a further instance of the loaded model (an unloaded one for an unloaded "
             "source).\n\n"
             "Raises:\n"
             "    TypeError: when arg is not a dict.\n"
             "    RuntimeError: when the runtime cannot load the clone.");
    // Bound without loaded_property because status_of makes the same check itself and needs the
    // Python object, not just the `Model &`, to take a reference to it.
    read_only_property(cls, "problem_status", &status_of<Model::ProblemStatus>, kProblemDoc);
    // A plain field that could be read even after unloading; the guard makes it raise like the
    // other results of a model that has gone.
    loaded_property(cls, "exit_code", [](Model &model) { return model.exit_code; },
                    "Exit code from the last model execution.");
    loaded_property(cls, "exec_status", [](Model &model) { return ExecStatus(model.exec_status); },
                    "Execution status from the last Model.run call.");
    // Each read builds a new status object, so `m.prob_status is m.problem_status` is False
    // although both describe the same model.
    read_only_property(cls, "prob_status", &status_of<Model::ProblemStatus>, kProblemDoc);
    read_only_property(cls, "sec_status", &status_of<Model::SecurityStatus>,
                       "Security status object with model signing/encryption information.");
    // The return type is spelled out because the two return statements have different types, which
    // a lambda cannot deduce.
    loaded_property(
        cls, "key_fingerprint",
        [](Model &model) -> optional_text {
            // The signed bit is tested first, so an unsigned model gives None and the fingerprint
            // is never asked for.
            if (!(security_word(model) & KVAL_SECSTAT_SIGNED)) return nb::none();
            return text_property(model, KVAL_PROP_FINGERPRINT);
        },
        "Fingerprint of the signing key if the model is signed.");
    loaded_property(cls, "name", [](Model &model) { return text_property(model, KVAL_PROP_NAME); },
                    "The model name as declared in the Vorda source.");
    // The member read has to match the property code: `i` for the number and the version, `u` for
    // the size, `s` for texts. A new property needs the right pair.
    loaded_property(cls, "number", [](Model &model) { return model.property(KVAL_PROP_NUMBER).i; },
                    "Unique numeric identifier for this model instance.");
    // Passes the handle straight to the runtime, so the check made by loaded_property is what
    // keeps a null handle from reaching this call.
    loaded_property(cls, "objective_value", [](Model &model) { return KVALgetobjval(model.handle); },
                    "Objective function value from the last optimization.");
    // Deliberately unguarded: this property must give an answer for an unloaded model, where
    // loaded_property would raise.
    read_only_property(cls, "is_loaded", [](Model &model) { return model.handle != nullptr; },
                       "Whether the model is currently loaded.");
    loaded_property(cls, "is_running", [](Model &model) { return KVALisrunmod(model.handle) != 0; },
                    "Whether the model is currently executing.");
    loaded_property(cls, "size", [](Model &model) { return model.property(KVAL_PROP_SIZE).u; },
                    "Size of the loaded model in bytes.");
    loaded_property(cls, "sys_comment", [](Model &model) { return text_property(model, KVAL_PROP_SYSCOMMENT); },
                    "System comment embedded in the BIM file during compilation. Generated by the Vorda compiler; "
                    "cannot be set by the user.");
    loaded_property(cls, "user_comment", [](Model &model) { return text_property(model, KVAL_PROP_USERCOMMENT); },
                    "User comment embedded in the BIM file during compilation.");
    loaded_property(cls, "version", [](Model &model) { return model.property(KVAL_PROP_VERSION).i; },
                    "Version number of the loaded model.");
    // Returns the model's own dictionary and not a copy, so an entry that Python adds is seen by
    // the model. `symbol_table` only types the result for the signature; keys and values are not
    // checked here.
    loaded_property(cls, "symbols", [](Model &model) { return symbol_table(nb::borrow<nb::dict>(model.symbols)); },
                    "Per-model symbol registry for the `vordapy:` I/O driver.");
    // These are free functions bound as methods, their first parameter receiving the Model.
    // `nb::sig` changes only the signature shown: it checks no argument, so values of other types
    // must be dealt with by the conversion or by the function itself.
    cls.def("get_annotations", &get_annotations, nb::arg("ident").none() = nb::none(),
            nb::arg("prefix").none() = nb::none(),
            nb::sig("def get_annotations(self, ident: str | None = None, prefix: str | None = None) "
                    "-> dict[str, str]"),
            "Retrieve model annotations (metadata).")
        .def("run", &run_model, nb::arg("input_data").none() = nb::none(), nb::arg("exec_params").none() = nb::none(),
             nb::sig("def run(self, input_data: dict[str, typing.Any] | None = None, "
                     "exec_params: dict[str, typing.Any] | str | None = None) -> dict[str, typing.Any]"),
             "Execute the model with optional input data.")
        .def("stop", &stop_model, "Request the running model to stop execution gracefully.")
        .def("terminate", &terminate_model, "Forcefully terminate model execution.")
        .def("export_problem", &export_problem, nb::arg("options").none() = nb::none(),
             nb::arg("file_name").none() = nb::none(),
             nb::sig("def export_problem(self, options: str | None = None, "
                     "file_name: str | os.PathLike[str] | None = None) -> None"),
             "Export the active optimization problem to a file.")
        .def("reset", &reset_model, "Reset the model to its initial state.")
        .def(
            "set_default_stream",
            [](Model &model, StreamType wdm, nb::handle file_name) {
                // Combined flags arrive as one value and go on as one integer holding all their
                // bits. `file_name` is passed as it came, None included.
                set_model_default_stream(model, int(wdm), file_name);
            },
            nb::arg("wdm"), nb::arg("file_name").none() = nb::none(),
            nb::sig("def set_default_stream(self, wdm: StreamType, file_name: str | os.PathLike[str] | None = None) "
                    "-> None"),
            "Set a default stream for this model.")
        .def(
            "find_identifier",
            [](Model &model, nb::str identifier, nb::handle use_pandas) {
                // The `nb::str` parameter has already refused anything but a str. The check must
                // precede the lookup below, which uses `model.handle`.
                model.check_loaded();
                Py_ssize_t length;
                const char *name = utf8_of(identifier.ptr(), &length);
                // During a run, text values convert with the run's text support.
                const conversion_env *env = model.run_context ? &model.run_context->conversion : nullptr;
                // `env` is null when no run is under way, which is an ordinary case here.
                // Otherwise it points into the run context and is good only while that run lasts,
                // so it must not be kept beyond this call.
                return find_identifier(model.handle, env, name, use_pandas);
            },
            nb::arg("identifier"), nb::arg("use_pandas").none() = nb::none(),
            nb::sig("def find_identifier(self, identifier: str, use_pandas: object | None = None) -> typing.Any"),
            "Retrieve the value of a public Vorda entity from the model's dictionary.");
}

namespace {

// A yes-or-no property of a status object, decoded from its status word.
template <typename Status>
struct status_flag {
    // `name` and `doc` are not owned; the tables below fill them with string literals, which last
    // for the whole process.
    const char *name;
    // Tied to `Status`, so a row that names a method of the other status class does not compile.
    bool (Status::*read)() const;
    const char *doc;
};

// The table is taken by reference to an array, so its length is deduced: 7 for the problem flags,
// 4 for the security flags. A new row in a table needs no change here.
template <typename Status, size_t count>
void bind_status_class(nb::class_<Status> &cls, const char *code_doc, const status_flag<Status> (&flags)[count]) {
    read_only_property(cls, "status_code", &Status::status_code, code_doc);
    // No check_loaded is added at this level, unlike in loaded_property: what a flag does once its
    // model is unloaded is decided by the method in `flag.read`.
    for (const status_flag<Status> &flag : flags) read_only_property(cls, flag.name, flag.read, flag.doc);
}

}  // namespace

void bind_status(nb::module_ &module) {
    using Problem = Model::ProblemStatus;
    using Security = Model::SecurityStatus;
    static constexpr status_flag<Problem> problem_flags[] = {
        {"is_problem_valid", &Problem::is_problem_valid, "Whether the current problem matrix is valid."},
        {"is_solution_available", &Problem::is_solution_available, "Whether a solution is available."},
        {"is_solution_optimal", &Problem::is_solution_optimal, "Whether the solution is optimal."},
        {"is_optimization_finished", &Problem::is_optimization_finished,
         "Whether optimization has finished (regardless of outcome)."},
        {"is_problem_infeasible", &Problem::is_problem_infeasible, "Whether the problem is infeasible."},
        {"is_problem_unbounded", &Problem::is_problem_unbounded, "Whether the problem is unbounded."},
        {"is_optimization_failed", &Problem::is_optimization_failed, "Whether optimization failed."},
    };
    static constexpr status_flag<Security> security_flags[] = {
        {"is_signed", &Security::is_signed, "Whether the model has a digital signature."},
        {"is_encrypted", &Security::is_encrypted, "Whether the model is encrypted."},
        {"is_signature_checked", &Security::is_signature_checked, "Whether the signature has been verified."},
        {"is_signature_verified", &Security::is_signature_verified,
         "Whether the signature was successfully verified."},
    };
    nb::class_<Problem> problem(module, "ProblemStatus", "Provides information about the optimization problem status.",
                                nb::type_slots(problem_status_gc_slots));
    bind_status_class(problem, "Raw status code (for advanced use).", problem_flags);
    read_only_property(problem, "iis", &Problem::iis,
                       "The irreducible infeasible subset of the last solve when it ended infeasible: one "
                       "constraint side or variable bound a line, as 'constraint supply(seattle) <= 350' or "
                       "'bound x >= 0'; empty otherwise.");
    read_only_property(problem, "explanation", &Problem::explanation,
                       "What made the problem of the last solve not valid (the entry with a NaN or infinite "
                       "value, or one beyond the solver's range, as 'dist[\"seattle\",\"chicago\"] is nan in supply(seattle)'), or where the "
                       "irreducible infeasible subset of an infeasible one came from; empty otherwise.");
    read_only_property(problem, "outcome_handled", &Problem::outcome_handled,
                       "Whether the model said that it reads the outcome of its solves itself "
                       "(problem.outcome_handled := true).");
    nb::class_<Security> security(module, "SecurityStatus",
                                  "Provides information about model signing and encryption status.",
                                  nb::type_slots(security_status_gc_slots));
    bind_status_class(security, "Raw security status code.", security_flags);
}

void bind_model_functions(nb::module_ &module) {
    // bim_path passes None on to load_model, which refuses it with its own
    // message; None is therefore not part of its type.
    module.def("remove_temp_directory", &remove_temp_directory, "Remove the Vorda temporary directory.");
    // `bim_path` has `.none()` but no default, so it stays required: `load_model()` is refused by
    // nanobind with a TypeError, while `load_model(None)` reaches the function. The other
    // arguments default to None and may be left out.
    module.def("load_model", &load_model, nb::arg("bim_path").none(), nb::arg("flags").none() = nb::none(),
               nb::arg("password_file").none() = nb::none(), nb::arg("private_key_file").none() = nb::none(),
               nb::arg("public_keys_file").none() = nb::none(),
               nb::sig("def load_model(bim_path: str | os.PathLike[str], flags: str | None = None, "
                       "password_file: str | os.PathLike[str] | None = None, "
                       "private_key_file: str | os.PathLike[str] | None = None, "
                       "public_keys_file: str | os.PathLike[str] | None = None) -> Model"),
               "Load a compiled binary model (BIM) file.");
}

}  // namespace vordapy
