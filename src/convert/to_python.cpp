// Structures of a type code: variables, named constants and parameters are
// scalars; arrays, sets and lists are converted; unions are not.
#include "convert/to_python.h"

#include "convert/compound_sets.h"

#include "base/errors.h"
#include "base/py_ref.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace nb = nanobind;

namespace vordapy {

namespace {

[[noreturn]] void cannot_convert() { throw std::runtime_error("Cannot initialize Vorda variable into Python object"); }

nb::object utf8_str(const char *text) {
    if (!text) text = "";
    return own(PyUnicode_DecodeUTF8(text, Py_ssize_t(std::strlen(text)), nullptr));
}

KVALvalue zero_slot() {
    KVALvalue slot;
    slot.u = 0;
    return slot;
}

nb::object set_to_python(KVALmodel model, const conversion_env *env, KVALset set, bool as_pandas) {
    int first = KVALgetfirstsetndx(set), last = KVALgetlastsetndx(set), type = KVALgetsettype(set);
    if ((type & KVAL_TYPE_BASE_MASK) == KVAL_BASE_TUPLE) return compound_set_to_python(model, env, set, as_pandas);
    if (!(type & KVAL_TYPE_RANGE_FLAG)) {
        // The end bound is one past the last value: 64 bits, so that a range
        // ending at the largest 32-bit integer does not wrap around.
        return own(PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyRange_Type), "iL", first,
                                         static_cast<long long>(int64_t(last) + 1)));
    }
    nb::object result = own(PySet_New(nullptr));
    for (int64_t position = first; position <= last; ++position) {
        KVALvalue element = zero_slot();
        KVALgetelsetval(set, int(position), &element);
        nb::object value = scalar_to_python(model, env, type & KVAL_TYPE_BASE_MASK, element);
        if (PySet_Add(result.ptr(), value.ptr()) < 0) raise_python_error();
    }
    return result;
}

nb::object list_to_python(KVALmodel model, const conversion_env *env, KVALlist list, bool as_pandas) {
    nb::object result = own(PyList_New(0));
    int type = 0;
    KVALvalue slot = zero_slot();
    for (KVALlistelt element = KVALgetnextlistelt(list, nullptr, &type, &slot); element;
         element = KVALgetnextlistelt(list, element, &type, &slot)) {
        nb::object value = to_python_value(model, env, type, slot, as_pandas);
        if (PyList_Append(result.ptr(), value.ptr()) < 0) raise_python_error();
        slot = zero_slot();
    }
    return result;
}

// The index sets of an array and the base type of each.
struct ArrayIndexInfo {
    std::vector<KVALset> sets;
    std::vector<int32_t> index_types;
};

ArrayIndexInfo array_index_info(KVALarray array) {
    int dimensions = KVALgetarrdim(array);
    ArrayIndexInfo info;
    info.sets.assign(size_t(dimensions > 0 ? dimensions : 0), nullptr);
    info.index_types.assign(info.sets.size(), 0);
    KVALgetarrsets(array, info.sets.data());
    for (size_t i = 0; i < info.sets.size(); ++i) {
        int32_t type = KVALgetsettype(info.sets[i]) & KVAL_TYPE_BASE_MASK;
        if (type < KVAL_BASE_INTEGER || type > KVAL_BASE_BOOLEAN)
            throw std::runtime_error("Only scalar indices are supported");
        info.index_types[i] = type;
    }
    return info;
}

nb::object index_value(KVALmodel model, const conversion_env *env, const ArrayIndexInfo &info, size_t dimension,
                       int position) {
    KVALvalue element = zero_slot();
    KVALgetelsetval(info.sets[dimension], position, &element);
    return scalar_to_python(model, env, info.index_types[dimension], element);
}

nb::object array_entry_key(KVALmodel model, const conversion_env *env, const ArrayIndexInfo &info,
                           const std::vector<int> &positions) {
    if (info.sets.size() == 1) return index_value(model, env, info, 0, positions[0]);
    nb::object key = own(PyTuple_New(Py_ssize_t(info.sets.size())));
    for (size_t i = 0; i < info.sets.size(); ++i)
        PyTuple_SET_ITEM(key.ptr(), Py_ssize_t(i), index_value(model, env, info, i, positions[i]).release().ptr());
    return key;
}

// Visits the true entries of an array in the runtime's order, handing each
// one's positions and value slot to `consume`.
template <typename Consumer>
void walk_entries(KVALarray array, Consumer consume) {
    std::vector<int> positions(size_t(KVALgetarrdim(array) > 0 ? KVALgetarrdim(array) : 0), 0);
    // An array without entries is empty, not a failure: there is no first
    // entry to ask for.
    if (KVALgetarrsize(array) == 0) return;
    if (KVALgetfirstarrtruentry(array, positions.data()) != 0)
        throw std::runtime_error("Failed retrieving first array index");
    do {
        KVALvalue slot = zero_slot();
        KVALgetarrval(array, positions.data(), &slot);
        consume(positions, slot);
    } while (KVALgetnextarrtruentry(array, positions.data()) == 0);
}

// The same walk with every key and value as a Python object.
template <typename Consumer>
void walk_array(KVALmodel model, const conversion_env *env, KVALarray array, Consumer consume) {
    int32_t element_type = KVALgetarrtype(array) & KVAL_TYPE_BASE_MASK;
    ArrayIndexInfo info = array_index_info(array);
    walk_entries(array, [&](const std::vector<int> &positions, KVALvalue slot) {
        nb::object key = array_entry_key(model, env, info, positions);
        consume(std::move(key), scalar_to_python(model, env, element_type, slot));
    });
}

// Integers, reals or booleans gathered natively and handed to pandas as one
// numpy array: the dtype pandas infers from a list of such Python values
// (int64, float64, bool), without an object per value.
class native_column {
public:
    explicit native_column(int32_t base) : base_(base) {}
    static bool holds(int32_t base) {
        return base == KVAL_BASE_INTEGER || base == KVAL_BASE_REAL || base == KVAL_BASE_BOOLEAN;
    }

    // A value held by reference whose type is read as base_: the word the
    // slot points to (a null slot cannot be converted, as one at a time).
    void push_word_of(KVALvalue slot) {
        if (!slot.ref) cannot_convert();
        KVALvalue word;
        std::memcpy(&word.u, slot.ref, sizeof word.u);
        push(word);
    }

    void push(KVALvalue slot) {
        if (base_ == KVAL_BASE_REAL) reals_.push_back(slot.r);
        else if (base_ == KVAL_BASE_INTEGER) integers_.push_back(slot.i);
        else booleans_.push_back(slot.i != 0);
    }

    nb::object to_numpy(PyObject *numpy) const {
        const void *data = reals_.data();
        size_t count = reals_.size(), item = sizeof(double);
        const char *dtype = "float64";
        if (base_ == KVAL_BASE_INTEGER) data = integers_.data(), count = integers_.size(), item = 8, dtype = "int64";
        if (base_ == KVAL_BASE_BOOLEAN) data = booleans_.data(), count = booleans_.size(), item = 1, dtype = "bool";
        nb::object array = own(PyObject_CallMethod(numpy, "empty", "ns", Py_ssize_t(count), dtype));
        Py_buffer view;
        if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) raise_python_error();
        if (count) std::memcpy(view.buf, data, count * item);
        PyBuffer_Release(&view);
        return array;
    }

private:
    int32_t base_;
    std::vector<double> reals_;
    std::vector<int64_t> integers_;
    std::vector<uint8_t> booleans_;
};

// How an array's element values go into a native column: as they are
// (integers, reals, booleans), through the word their slot points to (a type
// read as an integer, real or boolean scalar, such as decision variables and
// constraints, read as reals), or not at all (0). The type's reading is the
// same for every entry, so it is asked once per array.
struct native_elements {
    int32_t base = 0;  // the column's type; 0: values one at a time
    bool by_word = false;
};

native_elements native_elements_of(KVALmodel model, const conversion_env *env, int32_t element_type) {
    if (native_column::holds(element_type)) return {element_type, false};
    if (!held_by_reference(element_type) || (env && env->has_text_support() && element_type == env->text_type))
        return {};
    int read_as = 0;
    if (KVALgettypeprop(model, element_type, KVAL_TYPEPROP_READAS, &read_as) != 0) return {};
    int32_t structure = read_as & KVAL_TYPE_STRUCT_MASK, base = read_as & KVAL_TYPE_BASE_MASK;
    bool scalar = structure == KVAL_STRUCT_SCALAR || structure == KVAL_STRUCT_CONST || structure == KVAL_STRUCT_PARAM;
    if (!scalar || !native_column::holds(base)) return {};
    return {base, true};
}

nb::object import_pandas() {
    PyObject *imported = PyImport_ImportModule("pandas");
    if (!imported) {
        PyErr_Clear();
        throw std::runtime_error("pandas must be installed to return a pandas Series");
    }
    return nb::steal(imported);
}

// array_to_series for a one-dimensional array of integers, reals or
// booleans indexed by integers, reals or booleans: keys and values through
// numpy arrays, giving the Series the lists would give.
nb::object numeric_series(KVALarray array, const ArrayIndexInfo &info, native_elements elements) {
    native_column keys(info.index_types[0]), values(elements.base);
    bool empty = true;
    walk_entries(array, [&](const std::vector<int> &positions, KVALvalue slot) {
        KVALvalue key = zero_slot();
        KVALgetelsetval(info.sets[0], positions[0], &key);
        keys.push(key);
        if (elements.by_word) values.push_word_of(slot);
        else values.push(slot);
        empty = false;
    });
    nb::module_ pandas = nb::steal<nb::module_>(import_pandas().release());
    if (empty) return pandas.attr("Series")(nb::list(), nb::arg("index") = pandas.attr("Index")(nb::list()));
    nb::object numpy = own(PyImport_ImportModule("numpy"));
    nb::object index = pandas.attr("Index")(keys.to_numpy(numpy.ptr()));
    return pandas.attr("Series")(values.to_numpy(numpy.ptr()), nb::arg("index") = index);
}

nb::object array_to_dict(KVALmodel model, const conversion_env *env, KVALarray array) {
    nb::object result = own(PyDict_New());
    walk_array(model, env, array, [&](nb::object key, nb::object value) {
        if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) < 0) raise_python_error();
    });
    if (uint64_t(PyDict_GET_SIZE(result.ptr())) != uint64_t(KVALgetarrsize(array)))
        throw std::runtime_error("Failed retrieving array item");
    return result;
}

// One level of a MultiIndex over the entries of an array: the distinct
// values of one dimension that entries use, sorted as pandas sorts them
// when it factorizes keys (numbers by value, strings by code point, which
// is the byte order of UTF-8, False before True), and each entry's code.
class index_level {
public:
    index_level(KVALset set, int32_t base) : set_(set), base_(base) {}

    void push(int position) { positions_.push_back(position); }

    // Codes into the sorted values, computed once all entries are in.
    void factorize() {
        std::vector<int> used = positions_;
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        values_.resize(used.size());
        for (size_t i = 0; i < used.size(); ++i) {
            values_[i] = zero_slot();
            KVALgetelsetval(set_, used[i], &values_[i]);
        }
        std::vector<size_t> order(used.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return before(values_[a], values_[b]); });
        std::vector<int32_t> code_of_used(used.size());
        std::vector<KVALvalue> sorted(used.size());
        for (size_t code = 0; code < order.size(); ++code) {
            code_of_used[order[code]] = int32_t(code);
            sorted[code] = values_[order[code]];
        }
        values_ = std::move(sorted);
        codes_.resize(positions_.size());
        for (size_t i = 0; i < positions_.size(); ++i) {
            size_t at = size_t(std::lower_bound(used.begin(), used.end(), positions_[i]) - used.begin());
            codes_[i] = code_of_used[at];
        }
    }

    // The level as a pandas Index of the dtype factorizing the keys gives.
    nb::object level(KVALmodel model, const conversion_env *env, nb::handle pandas, PyObject *numpy) const {
        if (native_column::holds(base_)) {
            native_column column(base_);
            for (KVALvalue value : values_) column.push(value);
            return pandas.attr("Index")(column.to_numpy(numpy));
        }
        nb::object labels = own(PyList_New(Py_ssize_t(values_.size())));
        for (size_t i = 0; i < values_.size(); ++i)
            PyList_SET_ITEM(labels.ptr(), Py_ssize_t(i), scalar_to_python(model, env, base_, values_[i]).release().ptr());
        return pandas.attr("Index")(labels);
    }

    nb::object codes(PyObject *numpy) const {
        nb::object array = own(PyObject_CallMethod(numpy, "empty", "ns", Py_ssize_t(codes_.size()), "int32"));
        Py_buffer view;
        if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) raise_python_error();
        if (!codes_.empty()) std::memcpy(view.buf, codes_.data(), codes_.size() * sizeof(int32_t));
        PyBuffer_Release(&view);
        return array;
    }

private:
    bool before(const KVALvalue &a, const KVALvalue &b) const {
        switch (base_) {
            case KVAL_BASE_REAL: return a.r < b.r;
            case KVAL_BASE_STRING: return std::strcmp(a.s ? a.s : "", b.s ? b.s : "") < 0;
            default: return a.i < b.i;  // integers, booleans
        }
    }

    KVALset set_;
    int32_t base_;
    std::vector<int> positions_;  // of every entry, in the runtime's order
    std::vector<KVALvalue> values_;
    std::vector<int32_t> codes_;
};

// array_to_series for an array of several dimensions with entries: the
// MultiIndex that MultiIndex.from_tuples gives for the entries' keys, built
// from levels and codes, and the values as pandas infers them from a list.
nb::object multi_index_series(KVALmodel model, const conversion_env *env, KVALarray array,
                              const ArrayIndexInfo &info, int32_t element_type) {
    std::vector<index_level> levels;
    for (size_t d = 0; d < info.sets.size(); ++d) levels.emplace_back(info.sets[d], info.index_types[d]);
    native_elements elements = native_elements_of(model, env, element_type);
    bool native = elements.base != 0;
    native_column column(elements.base);
    nb::object listed = own(PyList_New(0));
    walk_entries(array, [&](const std::vector<int> &positions, KVALvalue slot) {
        for (size_t d = 0; d < levels.size(); ++d) levels[d].push(positions[d]);
        if (elements.by_word) column.push_word_of(slot);
        else if (native) column.push(slot);
        else if (PyList_Append(listed.ptr(), scalar_to_python(model, env, element_type, slot).ptr()) < 0)
            raise_python_error();
    });
    nb::module_ pandas = nb::steal<nb::module_>(import_pandas().release());
    nb::object numpy = own(PyImport_ImportModule("numpy"));
    nb::list level_list, code_list;
    for (index_level &level : levels) {
        level.factorize();
        level_list.append(level.level(model, env, pandas, numpy.ptr()));
        code_list.append(level.codes(numpy.ptr()));
    }
    nb::object index = pandas.attr("MultiIndex")(nb::arg("levels") = level_list, nb::arg("codes") = code_list);
    return pandas.attr("Series")(native ? column.to_numpy(numpy.ptr()) : listed, nb::arg("index") = index);
}

nb::object array_to_series(KVALmodel model, const conversion_env *env, KVALarray array) {
    int32_t element_type = KVALgetarrtype(array) & KVAL_TYPE_BASE_MASK;
    int dimensions = KVALgetarrdim(array);
    if (dimensions == 1 && (native_column::holds(element_type) || KVALgetarrsize(array) > 0)) {
        native_elements elements = native_elements_of(model, env, element_type);
        if (elements.base) {
            ArrayIndexInfo info = array_index_info(array);
            if (native_column::holds(info.index_types[0])) return numeric_series(array, info, elements);
        }
    }
    if (dimensions > 1 && KVALgetarrsize(array) > 0)
        return multi_index_series(model, env, array, array_index_info(array), element_type);
    nb::object keys = own(PyList_New(0)), values = own(PyList_New(0));
    walk_array(model, env, array, [&](nb::object key, nb::object value) {
        if (PyList_Append(keys.ptr(), key.ptr()) < 0 || PyList_Append(values.ptr(), value.ptr()) < 0)
            raise_python_error();
    });
    nb::module_ pandas = nb::steal<nb::module_>(import_pandas().release());
    nb::object index;
    if (dimensions == 1) {
        index = pandas.attr("Index")(keys);
    } else {  // no entries: no tuples to count the levels from
        nb::list levels;
        for (int i = 0; i < dimensions; ++i) levels.append(nb::list());
        index = pandas.attr("MultiIndex").attr("from_arrays")(levels);
    }
    return pandas.attr("Series")(values, nb::arg("index") = index);
}

// A text value of the running model, through the system module.
nb::object text_to_python(const conversion_env &env, KVALvalue slot) {
    if (!slot.ref) return utf8_str("");
    auto text_of = env.system_service<KVALsys_textcstr>(KVAL_SYS_TEXTCSTR);
    return utf8_str(text_of(env.context, env.system_context, slot.ref));
}

}  // namespace

nb::object scalar_to_python(KVALmodel model, const conversion_env *env, int32_t base, KVALvalue slot) {
    switch (base) {
        case KVAL_BASE_INTEGER:
            return own(PyLong_FromLong(slot.i));
        case KVAL_BASE_REAL:
            return own(PyFloat_FromDouble(slot.r));
        case KVAL_BASE_STRING:
            return utf8_str(slot.s);
        case KVAL_BASE_BOOLEAN:
            return nb::borrow(slot.i ? Py_True : Py_False);
        default:
            break;
    }
    if (!held_by_reference(base)) return nb::none();
    if (env && env->has_text_support() && base == env->text_type) return text_to_python(*env, slot);
    // Values of other types may say which type they are read as.
    int read_as = 0;
    if (KVALgettypeprop(model, base, KVAL_TYPEPROP_READAS, &read_as) != 0 || read_as == 0 || !slot.ref)
        cannot_convert();
    KVALvalue word;
    std::memcpy(&word.u, slot.ref, sizeof word.u);
    return to_python_value(model, env, read_as, word, true);
}

nb::object to_python_value(KVALmodel model, const conversion_env *env, int32_t type_code, KVALvalue slot,
                           bool as_pandas) {
    int32_t structure = type_code & KVAL_TYPE_STRUCT_MASK, base = type_code & KVAL_TYPE_BASE_MASK;
    switch (structure) {
        case KVAL_STRUCT_SCALAR:
        case KVAL_STRUCT_CONST:
        case KVAL_STRUCT_PARAM:
            return scalar_to_python(model, env, base, slot);
        case KVAL_STRUCT_ARRAY:
            return as_pandas ? array_to_series(model, env, static_cast<KVALarray>(slot.ref))
                             : array_to_dict(model, env, static_cast<KVALarray>(slot.ref));
        case KVAL_STRUCT_SET:
            return set_to_python(model, env, static_cast<KVALset>(slot.ref), as_pandas);
        case KVAL_STRUCT_LIST:
            return list_to_python(model, env, static_cast<KVALlist>(slot.ref), as_pandas);
        case KVAL_STRUCT_UNION:
            throw std::runtime_error("Vorda union types are not supported at the moment");
        default:
            cannot_convert();
    }
}

nb::object find_identifier(KVALmodel model, const conversion_env *env, const char *identifier,
                           nb::handle use_pandas) {
    KVALvalue slot = zero_slot();
    int32_t type_code = KVALfindident(model, identifier, &slot);
    if (type_code == 0) throw std::runtime_error("Error: Identifier not found: '" + std::string(identifier) + "'");
    bool as_pandas;
    if (use_pandas.is(Py_True)) {
        as_pandas = true;
    } else if (use_pandas.is_none() || use_pandas.is(Py_False)) {
        as_pandas = false;
    } else {
        throw bad_cast();
    }
    return to_python_value(model, env, type_code, slot, as_pandas);
}

}  // namespace vordapy
