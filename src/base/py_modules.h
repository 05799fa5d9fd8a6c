// Presence checks for optional Python packages. None of them imports a
// package: numpy and pandas are used only when the program already did.
#pragma once

#include <Python.h>

namespace vordapy {

// True when `name` is a key of sys.modules. Never raises.
bool is_module_imported(const char *name) noexcept;

// The attribute `name` of the module `module` when the program has already
// imported it (a new reference), or null. Never raises.
PyObject *imported_attribute(const char *module, const char *name) noexcept;

// True when numpy (pandas) is already imported and `object` is an instance
// of numpy.ndarray (pandas.Series, pandas.DataFrame). Never raise.
bool is_numpy_array(PyObject *object) noexcept;
bool is_pandas_series(PyObject *object) noexcept;
bool is_pandas_dataframe(PyObject *object) noexcept;

}  // namespace vordapy
