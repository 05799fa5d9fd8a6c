#include "convert/compound_sets.h"

#include "base/errors.h"
#include "base/py_modules.h"
#include "base/py_ref.h"
#include "convert/from_python.h"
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
        rows = frame.attr("itertuples")(nb::arg("index") = false, nb::arg("name") = nb::none());
    } else {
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
