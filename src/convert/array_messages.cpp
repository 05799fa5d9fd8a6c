#include "convert/array_messages.h"

#include <nanobind/nanobind.h>

#include <algorithm>

namespace nb = nanobind;

namespace vordapy {

namespace {

// Long enough for a key of a few parts, short enough that a message stays
// within the 511 bytes a driver message line carries.
constexpr size_t repr_limit = 60;

std::string str_of(PyObject *object) {
    if (!object) return {};
    PyObject *text = PyObject_Str(object);
    if (!text) {
        PyErr_Clear();
        return {};
    }
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    std::string result = utf8 ? std::string(utf8, size_t(size)) : std::string();
    if (!utf8) PyErr_Clear();
    Py_DECREF(text);
    return result;
}

bool is_range(KVALset set) { return !(KVALgetsettype(set) & KVAL_TYPE_RANGE_FLAG); }

std::string joined(const std::vector<std::string> &items) {
    std::string text;
    for (const std::string &item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The names of a tuple's items (column names), as text.
std::vector<std::string> names_of(PyObject *tuple) {
    std::vector<std::string> names;
    if (!tuple || !PyTuple_Check(tuple)) return names;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple); ++i) names.push_back(str_of(PyTuple_GET_ITEM(tuple, i)));
    return names;
}

std::string how_many(size_t count) { return count == 1 ? "one" : std::to_string(count); }

bool is_numpy_scalar(PyObject *object) {
    PyObject *module = PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(object)), "__module__");
    if (!module) {
        PyErr_Clear();
        return false;
    }
    bool numpy = PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "numpy") == 0 &&
                 PyObject_HasAttrString(object, "item");
    Py_DECREF(module);
    return numpy;
}

// A numpy scalar as the Python value its item() gives, which is how every
// other form of the same data names it; any other object itself.
nb::object plain(PyObject *object) {
    nb::object held = nb::borrow(object);
    if (!object || !is_numpy_scalar(object)) return held;
    PyObject *item = PyObject_CallMethod(object, "item", nullptr);
    if (!item) {
        PyErr_Clear();
        return held;
    }
    return nb::steal(item);
}

}  // namespace

std::string short_repr(PyObject *object) noexcept {
    try {
        PyObject *pending = PyErr_GetRaisedException();
        std::string text;
        nb::object shown = plain(object);
        if (PyObject *repr = object ? PyObject_Repr(shown.ptr()) : nullptr) {
            Py_ssize_t size = 0;
            if (const char *utf8 = PyUnicode_AsUTF8AndSize(repr, &size)) text.assign(utf8, size_t(size));
            Py_DECREF(repr);
        }
        PyErr_Clear();
        PyErr_SetRaisedException(pending);
        if (text.size() > repr_limit) {
            size_t cut = repr_limit;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
            text = text.substr(0, cut) + "...";
        }
        return text.empty() ? "?" : text;
    } catch (...) {
        return "?";
    }
}

std::string type_phrase(PyObject *object, bool exact) noexcept {
    try {
        if (!object) return "nothing";
        nb::object shown = exact ? nb::borrow(object) : plain(object);
        PyTypeObject *type = Py_TYPE(shown.ptr());
        nb::object module = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), "__module__"));
        if (!module.is_valid()) PyErr_Clear();
        std::string name = type->tp_name ? type->tp_name : "object";
        if (name.find('.') == std::string::npos && module.is_valid() && PyUnicode_Check(module.ptr())) {
            std::string prefix = str_of(module.ptr());
            if (prefix != "builtins" && !prefix.empty()) name = prefix + "." + name;
        }
        bool vowel = std::string("aeiouAEIOU").find(name[0]) != std::string::npos;
        return (vowel ? "an " : "a ") + name;
    } catch (...) {
        return "an object";
    }
}

array_description::array_description(const array_identity &who, const std::vector<KVALset> &sets) {
    raw_label_ = who.label ? who.label : "";
    label_ = who.label ? "'" + raw_label_ + "'" : "the array";
    // The names come from the declaration of the entity the label names;
    // a label given with "as" names none, and the sets then go by their
    // ranges or their places.
    std::vector<const char *> declared(sets.size(), nullptr);
    bool named = who.model && who.label && !sets.empty() &&
                 KVALgetarrsetnames(who.model, who.label, declared.data(), int(declared.size())) == int(sets.size());
    for (size_t d = 0; d < sets.size(); ++d) {
        known_.push_back(true);
        if (named && declared[d]) {
            names_.push_back(declared[d]);
        } else if (sets[d] && is_range(sets[d])) {
            names_.push_back(std::to_string(KVALgetfirstsetndx(sets[d])) + ".." +
                             std::to_string(KVALgetlastsetndx(sets[d])));
        } else {
            names_.push_back("index set " + std::to_string(d + 1));
            known_.back() = false;
        }
    }
}

std::string array_description::parts(size_t count) {
    return std::to_string(count) + (count == 1 ? " part" : " parts");
}

std::string array_description::shape() const {
    size_t count = names_.size();
    return label_ + " has " + std::to_string(count) + (count == 1 ? " index set (" : " index sets (") +
           joined(names_) + ")";
}

std::string array_description::place(size_t d) const {
    if (names_.size() == 1) return "the index set of " + label_;
    return "index set " + std::to_string(d + 1) + " of " + label_;
}

std::string array_description::set_holds(int32_t set_type) {
    switch (set_type & KVAL_TYPE_BASE_MASK) {
        case KVAL_BASE_INTEGER: return "integers";
        case KVAL_BASE_REAL: return "reals";
        case KVAL_BASE_STRING: return "strings";
        case KVAL_BASE_BOOLEAN: return "booleans";
        default: return "values of another type";
    }
}

std::string array_description::accepted_frames() const {
    std::string value_column = raw_label_.empty() ? "'value'" : label_ + " or 'value'";
    size_t count = names_.size();
    if (count == 1)
        return "a DataFrame for " + label_ + " has one key column and a value column named " + value_column +
               " (or the value column alone, keyed by the frame's index)";
    std::string long_form = std::to_string(count) + " key columns (" + joined(names_) +
                            ") and a value column named " + value_column;
    if (count == 2)
        return "a DataFrame for " + label_ + " is wide (rows " + names_[0] + ", columns " + names_[1] +
               ") or long: " + long_form;
    return "a DataFrame for " + label_ + " is long: " + long_form;
}

std::string array_description::accepted_forms() const {
    size_t count = names_.size();
    if (count == 1)
        return label_ + " takes a dict keyed by " + names_[0] +
               ", a list, tuple or numpy array by position, a Series or a DataFrame";
    return label_ + " takes a dict keyed by (" + joined(names_) + ") tuples, a Series with a MultiIndex of " +
           std::to_string(count) + " levels, a " + std::to_string(count) + "-dimensional numpy array or a DataFrame";
}

std::string elements_phrase(int32_t base) {
    switch (base) {
        case KVAL_BASE_INTEGER: return "integers (32-bit)";
        case KVAL_BASE_REAL: return "reals";
        case KVAL_BASE_STRING: return "strings";
        case KVAL_BASE_BOOLEAN: return "booleans (True or False)";
        default: return "texts";
    }
}

std::string value_phrase(int32_t base) {
    switch (base) {
        case KVAL_BASE_INTEGER: return "an integer (32-bit)";
        case KVAL_BASE_REAL: return "a real";
        case KVAL_BASE_STRING: return "a string";
        case KVAL_BASE_BOOLEAN: return "a boolean (True or False)";
        default: return "a text";
    }
}

std::string frame_columns_note(PyObject *dict, const array_description &array) noexcept {
    try {
        if (!dict || PyDict_CheckExact(dict)) return {};
        PyObject *pending = PyErr_GetRaisedException();
        nb::object keys = nb::steal(PyObject_GetAttrString(dict, "key_columns"));
        nb::object value = nb::steal(PyObject_GetAttrString(dict, "value_column"));
        PyErr_Clear();
        PyErr_SetRaisedException(pending);
        if (!keys.is_valid() || !value.is_valid()) return {};
        std::vector<std::string> columns = names_of(keys.ptr());
        std::string note = " (the DataFrame's key columns " + joined(columns) + ", value column " +
                           short_repr(value.ptr());
        const std::vector<std::string> &sets = array.set_names();
        auto among = [](const std::vector<std::string> &names, const std::string &name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        if (columns.size() > sets.size()) {
            // The columns not named after an index set are the extra ones
            // when they are as many as the excess; else the last ones.
            size_t excess = columns.size() - sets.size();
            std::vector<std::string> extra;
            for (const std::string &column : columns)
                if (!among(sets, column)) extra.push_back(column);
            if (extra.size() != excess) extra.assign(columns.end() - std::ptrdiff_t(excess), columns.end());
            note += ": " + joined(extra) + (excess == 1 ? " is one too many" : " are " + how_many(excess) + " too many");
        } else if (columns.size() < sets.size()) {
            size_t missing_count = sets.size() - columns.size();
            std::vector<std::string> missing;
            for (const std::string &set : sets)
                if (!among(columns, set)) missing.push_back(set);
            note += ": " + how_many(missing_count) + " too few";
            if (missing.size() == missing_count) note += ", none for " + joined(missing);
        }
        note += ")";
        return note;
    } catch (...) {
        return {};
    }
}

}  // namespace vordapy
