// The module entry of _vordapy: single-phase initialisation, then the
// module is filled; any failure on the way makes the import fail with
// ImportError carrying the failure's text.
#include "binary_format/entry_points.h"

#include <nanobind/nanobind.h>

#include <exception>

namespace nb = nanobind;

namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_vordapy",
    nullptr,
    -1,  // no per-module state
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nanobind::detail::nb_module_free,
};

void fill_module(nb::module_ &module) { vordapy::binary::bind_binary_format(module); }

}  // namespace

extern "C" NB_EXPORT PyObject *PyInit__vordapy(void) {
    PyObject *raw = PyModule_Create(&module_definition);
    if (!raw) return nullptr;
    nb::module_ module = nb::steal<nb::module_>(raw);
    try {
        nb::detail::nb_module_exec(NB_DOMAIN_STR, raw);
        fill_module(module);
    } catch (nb::python_error &error) {
        PyErr_SetString(PyExc_ImportError, error.what());
        return nullptr;
    } catch (const std::exception &error) {
        PyErr_SetString(PyExc_ImportError, error.what());
        return nullptr;
    }
    return module.release().ptr();
}
