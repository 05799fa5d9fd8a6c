// Parses arbitrary bytes with the Python reader. Whatever it accepts and
// holds no None must be writable; after one write (which maps forms such as
// an empty indexed list to the empty set) writing and reading are exact.
#include "binary_format/py_reader.h"
#include "binary_format/py_writer.h"
#include "bindrv/transfer.h"

#include <Python.h>

#include <cstdlib>
#include <exception>

using namespace vordapy::binary;

namespace {

PyObject *parse(const uint8_t *data, size_t size) {
    memory_source_state state{data, int64_t(size), 0};
    bindrv_ctx *ctx = bindrv_new(memory_source, &state);
    PyObject *result = nullptr;
    try {
        result = read_entries(ctx);
    } catch (const std::exception &) {
        PyErr_Clear();
    }
    bindrv_delete(ctx);
    return result;
}

bool is_nan(PyObject *object) { return PyFloat_Check(object) && PyFloat_AS_DOUBLE(object) != PyFloat_AS_DOUBLE(object); }

// True when `object` holds no None value (which the writer refuses) and no
// NaN (which would make equal streams compare unequal).
bool comparable(PyObject *object) {
    if (object == Py_None || is_nan(object)) return false;
    if (PyTuple_Check(object)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i)
            if (!comparable(PyTuple_GET_ITEM(object, i))) return false;
    } else if (PyDict_Check(object)) {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(object, &position, &key, &value))
            if (!comparable(key) || !comparable(value)) return false;
    } else if (PyAnySet_Check(object)) {
        PyObject *iterator = PyObject_GetIter(object);
        bool clean = iterator != nullptr;
        while (PyObject *element = iterator ? PyIter_Next(iterator) : nullptr) {
            clean = clean && !is_nan(element);
            Py_DECREF(element);
        }
        Py_XDECREF(iterator);
        return clean;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Py_InitializeEx(0);
    return 0;
}

namespace {

// Writes `value` and reads it back (null when the writer refuses it).
PyObject *rewrite(PyObject *value) {
    byte_vector sink;
    bindrv_ctx *writer = bindrv_new(vector_sink, &sink);
    bool written = true;
    try {
        write_entries(writer, value);
    } catch (const std::exception &) {
        PyErr_Clear();
        written = false;
    }
    bindrv_delete(writer);
    return written ? parse(sink.data(), sink.size()) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PyObject *first = parse(data, size);
    if (!first) return 0;
    if (comparable(first)) {
        PyObject *second = rewrite(first);
        if (!second) std::abort();  // everything the reader builds can be written
        PyObject *third = rewrite(second);
        if (!third || PyObject_RichCompareBool(second, third, Py_EQ) != 1) std::abort();
        Py_DECREF(third);
        Py_DECREF(second);
    }
    Py_DECREF(first);
    return 0;
}
