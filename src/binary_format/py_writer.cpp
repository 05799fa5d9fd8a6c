// Python objects -> binary token stream, producing the grammar in
// stream_grammar.h; each write function names the rule it writes.
//
// The type dispatch has two paths. The common one, inline, compares the
// object's type with the exact built-in types (int, float, str, bool; dict,
// list, tuple, set, frozenset). Everything else (subclasses, numpy and pandas
// objects, objects with "item") takes the out-of-line path, which runs the
// whole table of scalars and values in its documented order. Both pick the
// same writer for an exact built-in type, which has no "item" attribute and
// is no numpy or pandas object, so a plain value never looks for those.
#include "binary_format/py_writer.h"

#include "base/errors.h"
#include "base/py_integers.h"
#include "base/py_modules.h"
#include "base/py_ref.h"
#include "binary_format/numeric_buffer.h"
#include "binary_format/token_io.h"
#include "bindrv/stream_grammar.h"

#include <nanobind/nanobind.h>

#include <vector>

namespace nb = nanobind;

namespace vordapy::binary {

namespace {

// `item()` results are followed at most this far, so an object whose item()
// returns an object like itself cannot recurse without end.
constexpr int kMaxItemDepth = 8;

nb::object get_attr(PyObject *object, const char *name) { return own(PyObject_GetAttrString(object, name)); }

nb::object item_at(PyObject *sequence, Py_ssize_t position) {
    return own(PySequence_GetItem(sequence, position));
}

nb::object import_or_fail(const char *module, const char *message) {
    PyObject *imported = PyImport_ImportModule(module);
    if (!imported) {
        PyErr_Clear();
        raise_runtime_error(message);
    }
    return nb::steal(imported);
}

// The types of numpy and pandas that the value table tests for, looked up
// once per call (on first need) rather than once per value: null for a type
// whose package the program has not imported.
class optional_types {
public:
    bool is_dataframe(PyObject *object) { return load().is_instance(object, dataframe_); }
    bool is_series(PyObject *object) { return load().is_instance(object, series_); }
    bool is_ndarray(PyObject *object) { return load().is_instance(object, ndarray_); }

private:
    optional_types &load() {
        if (!loaded_) {
            dataframe_ = nb::steal(imported_attribute("pandas", "DataFrame"));
            series_ = nb::steal(imported_attribute("pandas", "Series"));
            ndarray_ = nb::steal(imported_attribute("numpy", "ndarray"));
            loaded_ = true;
        }
        return *this;
    }

    // As is_pandas_series and its siblings, which never raise.
    static bool is_instance(PyObject *object, const nb::object &type) {
        if (!type.is_valid()) return false;
        int found = PyObject_IsInstance(object, type.ptr());
        if (found < 0) PyErr_Clear();
        return found == 1;
    }

    nb::object dataframe_, series_, ndarray_;
    bool loaded_ = false;
};

class python_writer {
public:
    explicit python_writer(bindrv_ctx *ctx) : out_(ctx) {}

    // stream := entry*, entry := LABEL STRING value
    void write_entries(PyObject *dict) {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) raise_runtime_error("Dict keys must be strings (labels)");
            nb::object held_key = nb::borrow(key), held_value = nb::borrow(value);
            const char *label = PyUnicode_AsUTF8AndSize(key, nullptr);
            if (!label) raise_bad_cast();
            out_.put_ctrl(BINDRV_CTRL_LABEL);
            out_.put_string(label);
            write_value(value);
        }
    }

private:
    // ---- scalar := INT | LONG | REAL | STRING | BOOL ----------------------

    // True when `object` was written as one scalar token.
    bool write_scalar(PyObject *object, int depth = 0) {
        return write_plain_scalar(object) || write_other_scalar(object, depth);
    }

    // The common path: an exact int, float, str or bool.
    bool write_plain_scalar(PyObject *object) {
        PyTypeObject *type = Py_TYPE(object);
        if (type == &PyFloat_Type) {
            out_.put_real(PyFloat_AS_DOUBLE(object));
        } else if (type == &PyLong_Type) {
            out_.put_long(int64_of_integer(object));
        } else if (type == &PyUnicode_Type) {
            put_text(object);
        } else if (type == &PyBool_Type) {
            out_.put_bool(object == Py_True);
        } else {
            return false;
        }
        return true;
    }

    // The rest of the scalar table, in its order: subclasses of int, float
    // and str (bool has none), then anything with "item" and an "ndim" of 0
    // (numpy scalars, zero-dimensional arrays) as what its item() returns.
    [[gnu::noinline]] bool write_other_scalar(PyObject *object, int depth) {
        if (PyLong_Check(object)) {
            out_.put_long(int64_of_integer(object));
        } else if (PyFloat_Check(object)) {
            out_.put_real(PyFloat_AS_DOUBLE(object));
        } else if (PyUnicode_Check(object)) {
            put_text(object);
        } else {
            return write_item_scalar(object, depth);
        }
        return true;
    }

    bool write_item_scalar(PyObject *object, int depth) {
        if (depth >= kMaxItemDepth) return false;
        PyObject *raw = nullptr;
        int found = PyObject_GetOptionalAttrString(object, "item", &raw);
        if (found < 0) raise_python_error();
        if (!found) return false;
        nb::object item = nb::steal(raw);
        found = PyObject_GetOptionalAttrString(object, "ndim", &raw);
        if (found < 0) raise_python_error();
        if (!found) return false;
        nb::object ndim = nb::steal(raw);
        if (int32_of_int(ndim.ptr()) != 0) return false;
        nb::object value = own(PyObject_CallNoArgs(item.ptr()));
        return write_scalar(value.ptr(), depth + 1);
    }

    void put_text(PyObject *text) {
        const char *bytes = PyUnicode_AsUTF8AndSize(text, nullptr);
        if (!bytes) raise_bad_cast();
        out_.put_string(bytes);  // ends at the first NUL, as intended
    }

    // ---- value := scalar | OPENLST list -----------------------------------

    void write_value(PyObject *value) {
        if (write_plain_scalar(value)) return;
        PyTypeObject *type = Py_TYPE(value);
        if (type == &PyDict_Type) return write_dict(value);
        if (type == &PyList_Type || type == &PyTuple_Type) return write_iterable(value);
        if (type == &PySet_Type || type == &PyFrozenSet_Type) return write_set(value);
        write_other_value(value);
    }

    // The whole table of values, in its order, for what the common path
    // leaves (the exact types it tests never reach here).
    [[gnu::noinline]] void write_other_value(PyObject *value) {
        if (write_other_scalar(value, 0)) return;
        if (PyAnySet_Check(value)) return write_set(value);
        if (types_.is_dataframe(value)) return write_dataframe(value);
        if (types_.is_series(value)) return write_series(value);
        if (types_.is_ndarray(value)) {
            nb::object ndim = get_attr(value, "ndim");
            if (int32_of_int(ndim.ptr()) == 1) return write_array_1d(value);
            return write_array_nd(value);
        }
        if (PyDict_Check(value)) return write_dict(value);
        int iterable = PyObject_HasAttrStringWithError(value, "__iter__");
        if (iterable < 0) raise_python_error();
        if (iterable && !PyUnicode_Check(value)) return write_iterable(value);
        raise_runtime_error("Unsupported value type for binary format");
    }

    // ---- list := CLOSELST | scalar+ CLOSELST | OPENNDX index group* CLOSELST

    void open_list() { out_.put_ctrl(BINDRV_CTRL_OPENLST); }
    void close_list() { out_.put_ctrl(BINDRV_CTRL_CLOSELST); }
    void open_index() { out_.put_ctrl(BINDRV_CTRL_OPENNDX); }
    void close_index() { out_.put_ctrl(BINDRV_CTRL_CLOSENDX); }

    // OPENNDX index with the one part `first`: the key of the values that
    // follow, each at the successor of the one before.
    void write_first_index(int64_t first) {
        open_index();
        out_.put_long(first);
        close_index();
    }

    // group := scalar, or a scalar part of an index.
    void write_element(PyObject *element, const char *message) {
        if (!write_scalar(element)) raise_runtime_error(message);
    }

    // OPENLST list, list := CLOSELST | scalar+ CLOSELST: the elements bare;
    // a set of tuples (the members of a compound set) as
    // list := (OPENNDX scalar+ CLOSENDX)+ CLOSELST: indices without values.
    void write_set(PyObject *set) {
        open_list();
        nb::object iterator = own(PyObject_GetIter(set));
        bool tuples = false, scalars = false;
        while (PyObject *raw = PyIter_Next(iterator.ptr())) {
            nb::object element = nb::steal(raw);
            if (!PyTuple_Check(element.ptr())) {
                scalars = true;
                if (tuples) raise_runtime_error("A set mixes tuples and other values");
                write_element(element.ptr(), "Unsupported scalar type in set");
                continue;
            }
            tuples = true;
            if (scalars) raise_runtime_error("A set mixes tuples and other values");
            open_index();
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(element.ptr()); ++i)
                write_element(PyTuple_GET_ITEM(element.ptr(), i), "Unsupported scalar type in set");
            close_index();
        }
        if (PyErr_Occurred()) raise_python_error();
        close_list();
    }

    // OPENLST list, list := CLOSELST | OPENNDX index group* CLOSELST: the
    // first position as the one index, then every element as a group.
    void write_iterable(PyObject *iterable) {
        static constexpr const char *kMessage = "Unsupported value type in iterable";
        open_list();
        if (PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable)) {
            // Item by item with the size read each time, as the list iterator
            // does, since element conversion may run Python code.
            bool is_list = PyList_CheckExact(iterable);
            for (Py_ssize_t i = 0;; ++i) {
                Py_ssize_t size = is_list ? PyList_GET_SIZE(iterable) : PyTuple_GET_SIZE(iterable);
                if (i >= size) break;
                if (i == 0) write_first_index(kFirstPosition);
                nb::object element = nb::borrow(is_list ? PyList_GET_ITEM(iterable, i)
                                                        : PyTuple_GET_ITEM(iterable, i));
                write_element(element.ptr(), kMessage);
            }
        } else {
            nb::object iterator = own(PyObject_GetIter(iterable));
            bool first = true;
            while (PyObject *raw = PyIter_Next(iterator.ptr())) {
                nb::object element = nb::steal(raw);
                if (first) write_first_index(kFirstPosition);
                first = false;
                write_element(element.ptr(), kMessage);
            }
            if (PyErr_Occurred()) raise_python_error();
        }
        close_list();
    }

    // OPENLST list, list := CLOSELST | OPENNDX index group* CLOSELST: an
    // index before every key that is not the successor of an integer key
    // just before it.
    void write_dict(PyObject *dict) {
        open_list();
        bool expecting = false;
        int64_t expected = 0;
        Py_ssize_t position = 0;
        PyObject *raw_key, *raw_value;
        while (PyDict_Next(dict, &position, &raw_key, &raw_value)) {
            nb::object key = nb::borrow(raw_key), value = nb::borrow(raw_value);
            bool integer = PyLong_Check(raw_key);
            int64_t k = integer ? int64_of_integer(raw_key) : 0;
            if (!(integer && expecting && k == expected)) write_dict_key(raw_key);
            expecting = integer && k != INT64_MAX;
            expected = k + (expecting ? 1 : 0);
            write_element(raw_value, "Unsupported value type in dict");
        }
        close_list();
    }

    // OPENNDX index, index := scalar* CLOSENDX: the items of a tuple key,
    // any other key as one part.
    void write_dict_key(PyObject *key) {
        static constexpr const char *kMessage =
            "Unsupported dict key type. Must be int, float, string, bool, or tuple of these.";
        open_index();
        if (PyTuple_Check(key)) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(key); ++i) write_element(PyTuple_GET_ITEM(key, i), kMessage);
        } else {
            write_element(key, kMessage);
        }
        close_index();
    }

    // group := scalar for the items 0 to count-1 of `values`, each at the
    // successor of the key before; read straight from the buffer of a plain
    // numeric one-dimensional array of that length.
    void write_consecutive(PyObject *values, Py_ssize_t count, const char *message) {
        numeric_buffer buffer;
        if (buffer.open(values) && buffer.ndim() == 1 && buffer.extent(0) == count) {
            const char *element = buffer.data();
            for (Py_ssize_t i = 0; i < count; ++i, element += buffer.stride(0)) buffer.write_element(out_, element);
        } else {
            for (Py_ssize_t i = 0; i < count; ++i) write_element(item_at(values, i).ptr(), message);
        }
    }

    // OPENLST list, list := CLOSELST | OPENNDX index group* CLOSELST: the
    // first position as the one index, then the elements.
    void write_array_1d(PyObject *array) {
        nb::object shape = get_attr(array, "shape");
        nb::object first_extent = item_at(shape.ptr(), 0);
        int32_t n = int32_of_int(first_extent.ptr());
        open_list();
        if (n != 0) {
            write_first_index(kFirstPosition);
            write_consecutive(array, n, "Unsupported value type in numpy array");
        }
        close_list();
    }

    // OPENLST list, list := CLOSELST | OPENNDX index group* CLOSELST, an
    // index before every element: its full position, row-major (last axis
    // fastest).
    void write_array_nd(PyObject *array) {
        static constexpr const char *kMessage = "Unsupported value type in numpy array";
        nb::object numpy = import_or_fail("numpy", "numpy must be installed to serialize a numpy array");
        nb::object shape = get_attr(array, "shape");
        nb::object indices = own(PyObject_CallOneArg(get_attr(numpy.ptr(), "ndindex").ptr(), shape.ptr()));
        open_list();
        numeric_buffer buffer;
        if (buffer.open(array)) {
            write_buffer_nd(buffer);
        } else {
            nb::object iterator = own(PyObject_GetIter(indices.ptr()));
            while (PyObject *raw = PyIter_Next(iterator.ptr())) {
                nb::object index = nb::steal(raw);
                open_index();
                Py_ssize_t parts = python_length(index.ptr());
                for (Py_ssize_t axis = 0; axis < parts; ++axis)
                    out_.put_long(int64_t(int32_of_int(item_at(index.ptr(), axis).ptr())) + kFirstPosition);
                close_index();
                write_element(own(PyObject_GetItem(array, index.ptr())).ptr(), kMessage);
            }
            if (PyErr_Occurred()) raise_python_error();
        }
        close_list();
    }

    // The groups of write_array_nd, straight from a numeric buffer.
    void write_buffer_nd(const numeric_buffer &buffer) {
        int ndim = buffer.ndim();
        for (int axis = 0; axis < ndim; ++axis)
            if (buffer.extent(axis) == 0) return;
        std::vector<Py_ssize_t> position(size_t(ndim), 0);
        for (;;) {
            const char *element = buffer.data();
            open_index();
            for (int axis = 0; axis < ndim; ++axis) {
                out_.put_long(int64_t(position[size_t(axis)]) + kFirstPosition);
                element += position[size_t(axis)] * buffer.stride(axis);
            }
            close_index();
            buffer.write_element(out_, element);
            int axis = ndim - 1;
            while (axis >= 0 && ++position[size_t(axis)] == buffer.extent(axis)) position[size_t(axis--)] = 0;
            if (axis < 0) return;
        }
    }

    // OPENLST list, list := CLOSELST | OPENNDX index group* CLOSELST: on a
    // RangeIndex of step 1 its start as the one index, then the values;
    // otherwise every value after its label.
    void write_series(PyObject *series) {
        static constexpr const char *kValueMessage = "Unsupported value type in Series";
        nb::object index = get_attr(series, "index");
        Py_ssize_t length = python_length(index.ptr());
        if (length == 0) {
            open_list();
            close_list();
            return;
        }
        nb::object pandas = import_or_fail("pandas", "pandas must be installed to serialize a pandas Series");
        nb::object range_index = get_attr(pandas.ptr(), "RangeIndex");
        int compact = PyObject_IsInstance(index.ptr(), range_index.ptr());
        if (compact < 0) raise_python_error();
        // A RangeIndex with a step other than 1 is written label by label so
        // that its labels come back as they were.
        if (compact) compact = int64_of_integer(get_attr(index.ptr(), "step").ptr()) == 1;
        nb::object values = get_attr(series, "values");
        open_list();
        if (compact) {
            write_first_index(int64_of_integer(get_attr(index.ptr(), "start").ptr()));
            write_consecutive(values.ptr(), length, kValueMessage);
        } else {
            for (Py_ssize_t i = 0; i < length; ++i) {
                open_index();
                write_element(item_at(index.ptr(), i).ptr(), "Unsupported index type in Series");
                close_index();
                write_element(item_at(values.ptr(), i).ptr(), kValueMessage);
            }
        }
        close_list();
    }

    // OPENLST list, list := CLOSELST | OPENNDX index group* CLOSELST, an
    // index before every cell: (row label, column label), row-major.
    void write_dataframe(PyObject *frame) {
        static constexpr const char *kIndexMessage = "Unsupported index type in DataFrame";
        nb::object index = get_attr(frame, "index");
        Py_ssize_t rows = python_length(index.ptr());
        nb::object columns = get_attr(frame, "columns");
        Py_ssize_t width = python_length(columns.ptr());
        open_list();
        if (rows > 0 && width > 0) {
            std::vector<nb::object> column_labels;
            column_labels.reserve(size_t(width));
            for (Py_ssize_t j = 0; j < width; ++j) column_labels.push_back(item_at(columns.ptr(), j));
            nb::object values = get_attr(frame, "values");
            for (Py_ssize_t i = 0; i < rows; ++i) {
                nb::object row_label = item_at(index.ptr(), i);
                nb::object row = item_at(values.ptr(), i);
                for (Py_ssize_t j = 0; j < width; ++j) {
                    open_index();
                    if (!write_scalar(row_label.ptr()) || !write_scalar(column_labels[size_t(j)].ptr()))
                        raise_runtime_error(kIndexMessage);
                    close_index();
                    write_element(item_at(row.ptr(), j).ptr(), "Unsupported value type in DataFrame");
                }
            }
        }
        close_list();
    }

    token_writer out_;
    optional_types types_;
};

}  // namespace

void write_entries(bindrv_ctx *ctx, PyObject *entries) { python_writer(ctx).write_entries(entries); }

}  // namespace vordapy::binary
