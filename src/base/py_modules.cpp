#include "base/py_modules.h"

namespace vordapy {

namespace {

// The already imported module `name`, or null; never leaves an error set.
PyObject *loaded_module(const char *name) {
    if (!is_module_imported(name)) return nullptr;
    PyObject *module = PyImport_ImportModule(name);
    if (!module) PyErr_Clear();
    return module;
}

bool is_instance_of(PyObject *object, const char *module_name, const char *type_name) noexcept {
    PyObject *type = imported_attribute(module_name, type_name);
    if (!type) return false;
    int found = PyObject_IsInstance(object, type);
    Py_DECREF(type);
    if (found < 0) {
        PyErr_Clear();
        return false;
    }
    return found == 1;
}

}  // namespace

PyObject *imported_attribute(const char *module_name, const char *name) noexcept {
    PyObject *module = loaded_module(module_name);
    if (!module) return nullptr;
    PyObject *attribute = PyObject_GetAttrString(module, name);
    Py_DECREF(module);
    if (!attribute) PyErr_Clear();
    return attribute;
}

bool is_module_imported(const char *name) noexcept {
    PyObject *modules = PySys_GetObject("modules");  // borrowed
    if (!modules || !PyDict_Check(modules)) {
        PyErr_Clear();
        return false;
    }
    PyObject *key = PyUnicode_FromString(name);
    if (!key) {
        PyErr_Clear();
        return false;
    }
    int found = PyDict_Contains(modules, key);
    Py_DECREF(key);
    if (found < 0) PyErr_Clear();
    return found == 1;
}

bool is_numpy_array(PyObject *object) noexcept { return is_instance_of(object, "numpy", "ndarray"); }

bool is_pandas_series(PyObject *object) noexcept { return is_instance_of(object, "pandas", "Series"); }

bool is_pandas_dataframe(PyObject *object) noexcept {
    return is_instance_of(object, "pandas", "DataFrame");
}

}  // namespace vordapy
