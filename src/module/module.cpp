// The module entry of _vordapy. The runtime is started first; then the
// module is filled in a fixed order (the symbol registry exists before the
// default streams name it, the exit hook is registered before anything can
// run). Any failure makes the import fail with ImportError carrying its text.
#include "base/process_state.h"
#include "base/py_text.h"
#include "config/config.h"
#include "kval.h"
#include "module/bindings.h"
#include "module/lifecycle.h"

#include <nanobind/nanobind.h>

#include <exception>

namespace nb = nanobind;

namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_vordapy",
    nullptr,
    -1,  // single-phase initialisation, no per-module state
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nanobind::detail::nb_module_free,
};

void fill_module(nb::module_ &module) {
    vordapy::bind_config(module);
    vordapy::bind_model_functions(module);
    vordapy::bind_run_functions(module);
    module.attr("config") = nb::cast(vordapy::Config());

    PyObject *registry = vordapy::create_global_symbols();
    if (!registry) throw nb::python_error();
    nb::handle symbols(registry);
    symbols["sys"] = nb::module_::import_("sys");

    // Results not examined: a refusal leaves the runtime's own default.
    (void)KVALsetdefstream(nullptr, KVAL_STREAM_OUTPUT, "vordapy:sys.stdout");
    (void)KVALsetdefstream(nullptr, KVAL_STREAM_ERROR, "vordapy:sys.stderr");
    (void)KVALsetdefstream(nullptr, KVAL_STREAM_INPUT, "vordapy:sys.stdin");
    module.attr("symbols") = symbols;

    nb::module_::import_("atexit").attr("register")(
        nb::cpp_function([]() { vordapy::interpreter_exit_hook(); }, nb::name("_vordapy_exit_hook")));
    vordapy::register_unfinished_run_handler();

    module.attr("library_path") = vordapy::text_or_empty(KVALgetlibpath());
    module.attr("version") = vordapy::text_or_empty(KVALgetversion());
    module.attr("vorda_version") = KVALgetversions(KVAL_VERSION_LANGUAGE);
    module.attr("bim_version") = KVALgetversions(KVAL_VERSION_BIM);
    module.attr("native_version") = KVALgetversions(KVAL_VERSION_NATIVE);
    module.attr("zenlar_version") = KVALgetversions(KVAL_VERSION_SOLVER);

    vordapy::bind_enumerations(module);
    vordapy::bind_model(module);
    vordapy::bind_status(module);
    vordapy::bind_binary_format(module);
    vordapy::bind_private_functions(module);
}

PyObject *import_failure(const char *message) {
    PyErr_SetString(PyExc_ImportError, message);
    return nullptr;
}

}  // namespace

extern "C" NB_EXPORT PyObject *PyInit__vordapy(void) {
    try {
        vordapy::start_runtime();
    } catch (const std::exception &error) {
        return import_failure(error.what());
    }
    PyObject *raw = PyModule_Create(&module_definition);
    if (!raw) return nullptr;
    nb::module_ module = nb::steal<nb::module_>(raw);
    try {
        nb::detail::nb_module_exec(NB_DOMAIN_STR, raw);
        fill_module(module);
    } catch (nb::python_error &error) {
        return import_failure(error.what());
    } catch (const std::exception &error) {
        return import_failure(error.what());
    }
    return module.release().ptr();
}
