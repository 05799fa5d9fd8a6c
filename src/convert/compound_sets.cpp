#include "convert/compound_sets.h"

#include "base/errors.h"
#include "base/py_modules.h"
#include "base/py_ref.h"
#include "convert/from_python.h"
#include "convert/multi_index.h"
#include "convert/numpy_column.h"
#include "convert/to_python.h"

#include <string>
#include <vector>

namespace nb = nanobind;

namespace vordapy {

namespace {

KVALvalue zero_slot() {
    KVALvalue slot;
    slot.u = 0;
    return slot;
}

// The values of each part (tuple position) of a compound set, converted
// once: members refer to them by position.
std::vector<std::vector<nb::object>> part_values(KVALmodel model, const conversion_env *env,
                                                 const std::vector<KVALset> &parts) {
    std::vector<std::vector<nb::object>> values(parts.size());
    for (size_t d = 0; d < parts.size(); ++d) {
        int base = KVALgetsettype(parts[d]) & KVAL_TYPE_BASE_MASK;
        int last = KVALgetlastsetndx(parts[d]);
        values[d].reserve(size_t(last > 0 ? last : 0));
        for (int p = 1; p <= last; ++p) {
            KVALvalue slot = zero_slot();
            KVALgetelsetval(parts[d], p, &slot);
            values[d].push_back(scalar_to_python(model, env, base, slot));
        }
    }
    return values;
}

std::vector<KVALset> parts_of(KVALset set) {
    int arity = KVALgetsetarity(set);
    std::vector<KVALset> parts(size_t(arity > 0 ? arity : 0));
    if (arity <= 0 || KVALgetsetparts(set, parts.data()) != 0) raise_runtime_error("Failed retrieving compound set parts");
    return parts;
}

[[noreturn]] void raise_not_a_member(size_t arity) {
    std::string message = "A member of a set of " + std::to_string(arity) + "-tuples is a tuple of " +
                          std::to_string(arity) + " values";
    raise_runtime_error(message.c_str());
}

// The member tuple `item` (a tuple or a list of `arity` values) added.
void add_member(const conversion_env &env, KVALset set, const std::vector<int32_t> &bases, PyObject *item) {
    if (!PyTuple_Check(item) && !PyList_Check(item)) raise_not_a_member(bases.size());
    nb::object fast = own(PySequence_Fast(item, "a member is a tuple"));
    if (size_t(PySequence_Fast_GET_SIZE(fast.ptr())) != bases.size()) raise_not_a_member(bases.size());
    std::vector<KVALvalue> values(bases.size());
    for (size_t d = 0; d < bases.size(); ++d)
        values[d] = python_to_value(env, bases[d], PySequence_Fast_GET_ITEM(fast.ptr(), Py_ssize_t(d)));
    if (KVALaddsetmember(set, values.data()) != 0) raise_runtime_error("Failed to add element to set");
}

// The members from a frame whose columns are all numpy arrays of 64-bit
// integers for integer parts, read in place: no Python object per member.
// False, with nothing added, for any other frame or when a value is no
// 32-bit integer, for the row by row path to give its results and
// messages.
bool add_integer_columns(KVALset set, const std::vector<int32_t> &bases, nb::handle frame) {
    for (int32_t base : bases)
        if (base != KVAL_BASE_INTEGER) return false;
    Py_ssize_t rows = PyObject_Length(frame.ptr());
    if (rows < 0) raise_python_error();
    nb::object iloc = frame.attr("iloc");
    std::vector<nb::object> arrays;
    std::vector<numpy_column> columns(bases.size());
    for (size_t d = 0; d < bases.size(); ++d) {
        nb::object column = iloc[nb::make_tuple(nb::slice(nb::none(), nb::none(), nb::none()), d)];
        arrays.push_back(column.attr("to_numpy")());
        if (!columns[d].open(arrays.back().ptr(), rows) || columns[d].element_kind() != numpy_column::kind::integer)
            return false;
        for (Py_ssize_t r = 0; r < rows; ++r)
            if (columns[d].integer(r) != int64_t(int32_t(columns[d].integer(r)))) return false;
    }
    // Handed over in pieces of rows, one call each.
    constexpr Py_ssize_t kPiece = 4096;
    const size_t n = bases.size();
    std::vector<KVALvalue> values(size_t(std::min(rows, kPiece)) * n, zero_slot());
    for (Py_ssize_t first = 0; first < rows; first += kPiece) {
        Py_ssize_t piece = std::min(kPiece, rows - first);
        for (Py_ssize_t r = 0; r < piece; ++r)
            for (size_t d = 0; d < n; ++d) values[size_t(r) * n + d].i = int32_t(columns[d].integer(first + r));
        if (KVALaddsetmembers(set, size_t(piece), values.data()) != 0) raise_runtime_error("Failed to add element to set");
    }
    return true;
}

// The members of a MultiIndex in the plain form (see multi_index_parts)
// through its levels and codes: each label is converted once, when an
// entry first uses it, so that the first label that fails is the one the
// tuples in order would fail on. False, with nothing added, for another
// form, which is iterated as its tuples.
bool add_multi_index(const conversion_env &env, KVALset set, const std::vector<int32_t> &bases, PyObject *index) {
    Py_ssize_t length = PyObject_Length(index);
    if (length < 0) raise_python_error();
    multi_index_parts parts;
    if (!parts.open(index, length, bases.size(), true)) return false;  // a repeat adds nothing
    std::vector<std::vector<KVALvalue>> labels(bases.size());
    std::vector<std::vector<bool>> converted(bases.size());
    for (size_t d = 0; d < bases.size(); ++d) {
        labels[d].assign(size_t(parts.label_count(d)), zero_slot());
        converted[d].assign(size_t(parts.label_count(d)), false);
    }
    std::vector<KVALvalue> values(bases.size());
    for (Py_ssize_t i = 0; i < length; ++i) {
        for (size_t d = 0; d < bases.size(); ++d) {
            size_t code = size_t(parts.code(d, i));
            if (!converted[d][code]) {
                labels[d][code] = python_to_value(env, bases[d], PyList_GET_ITEM(parts.labels(d), Py_ssize_t(code)));
                converted[d][code] = true;
            }
            values[d] = labels[d][code];
        }
        if (KVALaddsetmember(set, values.data()) != 0) raise_runtime_error("Failed to add element to set");
    }
    return true;
}

}  // namespace

nb::object compound_set_to_python(KVALmodel model, const conversion_env *env, KVALset set, bool as_pandas) {
    std::vector<KVALset> parts = parts_of(set);
    std::vector<std::vector<nb::object>> values = part_values(model, env, parts);
    int members = KVALgetlastsetndx(set);
    std::vector<int32_t> positions(parts.size());
    nb::object tuples = own(PyList_New(0));
    for (int m = 1; m <= members; ++m) {
        if (KVALgetsetmember(set, m, positions.data()) != 0) raise_runtime_error("Failed retrieving set member");
        nb::object tuple = own(PyTuple_New(Py_ssize_t(parts.size())));
        for (size_t d = 0; d < parts.size(); ++d) {
            nb::object &v = values[d].at(size_t(positions[d] - 1));
            PyTuple_SET_ITEM(tuple.ptr(), Py_ssize_t(d), v.inc_ref().ptr());
        }
        if (PyList_Append(tuples.ptr(), tuple.ptr()) < 0) raise_python_error();
    }
    if (!as_pandas) return own(PySet_New(tuples.ptr()));
    nb::object pandas = own(PyImport_ImportModule("pandas"));
    nb::object names = own(PyList_New(0));
    for (size_t d = 0; d < parts.size(); ++d)
        if (PyList_Append(names.ptr(), Py_None) < 0) raise_python_error();
    return pandas.attr("MultiIndex").attr("from_tuples")(tuples, nb::arg("names") = names);
}

void init_compound_set_from_python(const conversion_env &env, KVALset set, PyObject *object) {
    std::vector<KVALset> parts = parts_of(set);
    std::vector<int32_t> bases;
    for (KVALset part : parts) bases.push_back(KVALgetsettype(part) & KVAL_TYPE_BASE_MASK);
    nb::object rows;
    if (is_pandas_dataframe(object)) {
        // The rows of the frame's columns (its key columns), one member each.
        nb::handle frame(object);
        nb::object columns = frame.attr("columns");
        if (nb::len(columns) != parts.size()) {
            std::string message = "A DataFrame for a set of " + std::to_string(parts.size()) + "-tuples needs " +
                                  std::to_string(parts.size()) + " columns";
            raise_runtime_error(message.c_str());
        }
        if (add_integer_columns(set, bases, frame)) return;
        rows = frame.attr("itertuples")(nb::arg("index") = false, nb::arg("name") = nb::none());
    } else {
        if (is_multi_index(object) && add_multi_index(env, set, bases, object)) return;
        rows = nb::borrow(object);
    }
    nb::object iterator = own(PyObject_GetIter(rows.ptr()));
    while (PyObject *raw = PyIter_Next(iterator.ptr())) {
        nb::object item = nb::steal(raw);
        add_member(env, set, bases, item.ptr());
    }
    if (PyErr_Occurred()) raise_python_error();
}

}  // namespace vordapy
