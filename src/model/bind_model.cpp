/*
 * Registers the Python face of the loaded model: its enumerations, the model class, two status
 * classes and the module-level functions. Attributes added through loaded_property, and the status
 * getters built on status_of, first check that the model is loaded, then read either a member
 * stored on the Model or a runtime query on its handle. Status properties return separate objects
 * that hold the Python model object and query the runtime again on each read. Operations are bound
 * to free functions, which do their own checking where it is needed. Nothing here keeps state
 * beyond the registrations themselves.
 */
#include "model/bind_model.h"

#include "model/control.h"
#include "model/model.h"
#include "model/stream_type.h"
#include "module/errors.h"
#include "module/py_text.h"
#include "convert/to_python.h"
#include "run/run_api.h"

#include <nanobind/stl/string.h>

namespace nb = nanobind;

namespace vordapy {

namespace {

// A guarded read-only property of a loaded model.
template <typename Getter>
void loaded_property(nb::class_<Model> &cls, const char *name, Getter getter, const char *doc) {
    // The getter is captured by value because the property lives in the Python class long after
    // this helper has returned.
    cls.def_prop_ro(
        name,
        [getter](Model &model) {
            // The check comes before the getter, so getters may use model.handle without testing
            // it for null. After a drop the property raises instead of passing a null handle to
            // the runtime.
            model.check_loaded();
            return getter(model);
        },
        nb::for_getter(doc));
}

// Reads the text member of the property cell, so the code passed in must name a property that the
// runtime reports as text. The caller must have checked that the model is loaded.
nb::object text_property(const Model &model, int code) { return text_or_none(model.property(code).s); }

// A new status object of a loaded model, holding the Python Model object.
template <typename Status>
Status status_of(nb::object self) {
    // Takes the Python object rather than a Model reference because the status object keeps it as
    // its owner, so the model cannot be collected while a status object still points into it. The
    // check here makes the property itself raise on an unloaded model, before any status is read.
    nb::inst_ptr<Model>(self)->check_loaded();
    return Status(self);
}

}  // namespace

// These types have to be registered before a value of them crosses between C++ and Python, as the
// exec_status property and set_default_stream require.
void bind_enumerations(nb::module_ &module) {
    // The flag setting lets Python code combine members with the | operator and pass the result as
    // one StreamType, for example OUTPUT | APPEND.
    nb::enum_<StreamType>(module, "StreamType", nb::is_flag(),
                          "Stream type flags for Config.set_default_stream and Model.set_default_stream.")
        .value("INPUT", StreamType::INPUT)
        .value("OUTPUT", StreamType::OUTPUT)
        .value("APPEND", StreamType::APPEND)
        .value("ERROR", StreamType::ERROR)
        .value("LINBUF", StreamType::LINBUF);
    // Registered as a plain enumeration, since a run ends with one status and the members are not
    // meant to be combined.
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

// Attributes that need a loaded model go through loaded_property or status_of. A new attribute
// that touches the handle should do the same, or call a function that checks for itself.
void bind_model(nb::module_ &module) {
    static constexpr const char *kProblemDoc = "Problem status object with optimization result information.";
    nb::class_<Model> cls(module, "Model",
                          "Represents a loaded Vorda model. Provides methods for execution, data access, and "
                          "stream management.");
    // The only constructor is the copying one, so Model(other) in Python clones a model and a
    // fresh one comes from load_model. __enter__ returns the Python object it was given; returning
    // a Model by value would instead produce a second object.
    cls.def(nb::init<const Model &>())
        .def("__enter__", [](nb::object self) { return self; })
        .def(
            "__exit__",
            [](Model &model, nb::handle, nb::handle, nb::handle) {
                // Unloads at the end of the with block without waiting for garbage collection. The
                // destructor's later drop then finds a null handle and does nothing. Returning
                // false lets an exception raised in the block propagate, and the three arguments
                // accept None because that is what Python passes when there was none.
                model.drop();
                return false;
            },
            nb::arg("arg0").none() = nb::none(), nb::arg("arg1").none() = nb::none(),
            nb::arg("arg2").none() = nb::none())
        .def("__copy__", [](const Model &model) { return Model(model); })
        .def("__deepcopy__", [](const Model &model, nb::dict) { return Model(model); });
    // Bound through status_of directly because the getter needs the Python object itself, which
    // loaded_property does not hand on. The prob_status property below gives the same kind of
    // object under a second name.
    cls.def_prop_ro(
        "problem_status",
        &status_of<Model::ProblemStatus>,
        nb::for_getter(kProblemDoc));
    // The exit code is stored on the Model, so only the guard makes it unreadable after unloading.
    // A clone does not take over the exit code or execution status of its source.
    loaded_property(cls, "exit_code", [](Model &model) { return model.exit_code; },
                    "Exit code from the last model execution.");
    // The stored status is a raw number, turned into the enumeration on each read. A number
    // without a registered member has no Python counterpart to convert to.
    loaded_property(cls, "exec_status", [](Model &model) { return ExecStatus(model.exec_status); },
                    "Execution status from the last Model.run call.");
    cls.def_prop_ro(
        "prob_status",
        &status_of<Model::ProblemStatus>,
        nb::for_getter(kProblemDoc));
    // Builds a new object on each access. An older one stays usable, since it reads the security
    // word afresh, but raises once the model has been unloaded.
    cls.def_prop_ro(
        "sec_status",
        &status_of<Model::SecurityStatus>,
        nb::for_getter("Security status object with model signing/encryption information."));
    loaded_property(
        cls, "key_fingerprint",
        [](Model &model) -> nb::object {
            // The security word is read first, and the fingerprint is requested only when the
            // tested bit is set. Otherwise the answer is None with no second query.
            if (!(security_word(model) & 0x02)) return nb::none();
            return text_property(model, KVAL_PROP_FINGERPRINT);
        },
        "Fingerprint of the signing key if the model is signed.");
    loaded_property(cls, "name", [](Model &model) { return text_property(model, KVAL_PROP_NAME); },
                    "The model name as declared in the Vorda source.");
    // The same number, written as decimal text, is what the Model copy constructor hands to the
    // loader to name the model being cloned.
    loaded_property(cls, "number", [](Model &model) { return model.property(KVAL_PROP_NUMBER).i; },
                    "Unique numeric identifier for this model instance.");
    // Asks the runtime on each read and does not look at the problem status. Callers who need to
    // know whether a solution stands behind the number must check problem_status themselves.
    loaded_property(cls, "objective_value", [](Model &model) { return KVALgetobjval(model.handle); },
                    "Objective function value from the last optimization.");
    // Deliberately left without the guard: it must answer False for an unloaded model, where a
    // guarded property would raise.
    cls.def_prop_ro("is_loaded", [](Model &model) { return model.handle != nullptr; },
                    nb::for_getter("Whether the model is currently loaded."));
    loaded_property(cls, "is_running", [](Model &model) { return KVALisrunmod(model.handle) != 0; },
                    "Whether the model is currently executing.");
    // Read from the unsigned member of the cell, unlike the number and version properties, which
    // use the signed one.
    loaded_property(cls, "size", [](Model &model) { return model.property(KVAL_PROP_SIZE).u; },
                    "Size of the loaded model in bytes.");
    loaded_property(cls, "sys_comment", [](Model &model) { return text_property(model, KVAL_PROP_SYSCOMMENT); },
                    "System comment embedded in the BIM file during compilation. Generated by the Vorda compiler; "
                    "cannot be set by the user.");
    loaded_property(cls, "user_comment", [](Model &model) { return text_property(model, KVAL_PROP_USERCOMMENT); },
                    "User comment embedded in the BIM file during compilation.");
    loaded_property(cls, "version", [](Model &model) { return model.property(KVAL_PROP_VERSION).i; },
                    "Version number of the loaded model.");
    // Each Model starts with its own dictionary, clones included, so names registered for one
    // model do not appear in another. Unloading replaces it with an empty one.
    loaded_property(cls, "symbols", [](Model &model) { return model.symbols; },
                    "Per-model symbol registry for the `vordapy:` I/O driver.");
    // Optional arguments default to None and reach the bound functions as plain handles, so
    // converting them to text is left to those functions. Arguments declared with nb::arg need
    // .none() as well, or nanobind refuses an explicit None.
    cls.def("get_annotations", &get_annotations, nb::arg("ident").none() = nb::none(),
            nb::arg("prefix").none() = nb::none(), "Retrieve model annotations (metadata).")
        .def("run", &run_model, nb::arg("input_data").none() = nb::none(), nb::arg("exec_params").none() = nb::none(),
             "Execute the model with optional input data.")
        .def("stop", &stop_model, "Request the running model to stop execution gracefully.")
        .def("terminate", &terminate_model, "Forcefully terminate model execution.")
        .def("export_problem", &export_problem, nb::arg("options").none() = nb::none(),
             nb::arg("file_name").none() = nb::none(), "Export the active optimization problem to a file.")
        .def("reset", &reset_model, "Reset the model to its initial state.")
        .def(
            "set_default_stream",
            [](Model &model, StreamType wdm, nb::handle file_name) {
                // The enumeration exists only at the Python boundary; set_model_default_stream
                // takes the flags as an int and passes them to the runtime unchanged.
                set_model_default_stream(model, int(wdm), file_name);
            },
            nb::arg("wdm"), nb::arg("file_name").none() = nb::none(), "Set a default stream for this model.")
        .def("find_identifier", &find_identifier, nb::arg("identifier"), nb::arg("use_pandas").none() = nb::none(),
             nb::sig("def find_identifier(self, identifier: str, use_pandas: object | None = None) -> typing.Any"),
             "Retrieve the value of a public Vorda entity from the model's dictionary.");
}

// Neither class gets a constructor, so Python code obtains these objects only from the properties
// of a model.
void bind_status(nb::module_ &module) {
    using Problem = Model::ProblemStatus;
    using Security = Model::SecurityStatus;
    // Each property makes its own runtime query. Two reads in a row may therefore differ if the
    // problem changes in between; code needing a consistent picture should take status_code once
    // and decode that.
    nb::class_<Problem>(module, "ProblemStatus", "Provides information about the optimization problem status.")
        .def_prop_ro("status_code", &Problem::status_code, nb::for_getter("Raw status code (for advanced use)."))
        .def_prop_ro("is_problem_valid", &Problem::is_problem_valid,
                     nb::for_getter("Whether the current problem matrix is valid."))
        .def_prop_ro("is_solution_available", &Problem::is_solution_available,
                     nb::for_getter("Whether a solution is available."))
        .def_prop_ro("is_solution_optimal", &Problem::is_solution_optimal,
                     nb::for_getter("Whether the solution is optimal."))
        .def_prop_ro("is_optimization_finished", &Problem::is_optimization_finished,
                     nb::for_getter("Whether optimization has finished (regardless of outcome)."))
        .def_prop_ro("is_problem_infeasible", &Problem::is_problem_infeasible,
                     nb::for_getter("Whether the problem is infeasible."))
        .def_prop_ro("is_problem_unbounded", &Problem::is_problem_unbounded,
                     nb::for_getter("Whether the problem is unbounded."))
        .def_prop_ro("is_optimization_failed", &Problem::is_optimization_failed,
                     nb::for_getter("Whether optimization failed."));
    // A signature can be checked without being verified, so is_signature_checked may be true while
    // is_signature_verified is false.
    nb::class_<Security>(module, "SecurityStatus", "Provides information about model signing and encryption status.")
        .def_prop_ro("status_code", &Security::status_code, nb::for_getter("Raw security status code."))
        .def_prop_ro("is_signed", &Security::is_signed, nb::for_getter("Whether the model has a digital signature."))
        .def_prop_ro("is_encrypted", &Security::is_encrypted, nb::for_getter("Whether the model is encrypted."))
        .def_prop_ro("is_signature_checked", &Security::is_signature_checked,
                     nb::for_getter("Whether the signature has been verified."))
        .def_prop_ro("is_signature_verified", &Security::is_signature_verified,
                     nb::for_getter("Whether the signature was successfully verified."));
}

void bind_model_functions(nb::module_ &module) {
    module.def("remove_temp_directory", &remove_temp_directory, "Remove the Vorda temporary directory.");
    // bim_path has no default but does accept None, so load_model itself rejects it with its own
    // message instead of nanobind reporting mismatched arguments.
    module.def("load_model", &load_model, nb::arg("bim_path").none(), nb::arg("flags").none() = nb::none(),
               nb::arg("password_file").none() = nb::none(), nb::arg("private_key_file").none() = nb::none(),
               nb::arg("public_keys_file").none() = nb::none(), "Load a compiled binary model (BIM) file.");
}

}  // namespace vordapy
