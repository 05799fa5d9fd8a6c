// Positions are the positions of index values in their index sets: integer
// keys of a range are positions themselves, other keys are looked up in the
// set (see index_position); numpy shapes and Python sequences count
// positions from 1.
#include "convert/arrays.h"

#include "base/errors.h"
#include "base/py_integers.h"
#include "base/py_modules.h"
#include "base/py_ref.h"
#include "convert/array_messages.h"
#include "convert/from_python.h"
#include "convert/multi_index.h"
#include "convert/numpy_column.h"
#include "convert/py_numbers.h"

#include <nanobind/nanobind.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace nb = nanobind;

namespace vordapy {

namespace {

uint64_t to_count(PyObject *object) {
    if (!PyLong_Check(object)) raise_bad_cast();
    unsigned long long value = PyLong_AsUnsignedLongLong(object);
    if (value == (unsigned long long)-1 && PyErr_Occurred()) raise_bad_cast();
    return value;
}

// Thrown where a key is of no supported type, or names no element of its
// index set; the filler turns it into its message, which names the key.
struct unsupported_key {};
struct key_not_found {};

// The kinds of index keys; any other key is unsupported.
enum class key_kind { integer, boolean, real, string };

key_kind kind_of_key(PyObject *key) {
    if (PyLong_Check(key)) return PyBool_Check(key) ? key_kind::boolean : key_kind::integer;
    if (PyFloat_Check(key)) return key_kind::real;  // numpy float64 too
    if (PyUnicode_Check(key)) return key_kind::string;
    if (is_integer_like(key)) return key_kind::integer;  // numpy integers
    throw unsupported_key{};
}

[[noreturn]] void not_found() { throw key_not_found{}; }

[[noreturn]] void raise_message(const std::string &message) { raise_runtime_error(message.c_str()); }

// The real of exactly an integer key's value; a key that no double holds
// exactly (above 2^53 and odd, or beyond the range of doubles) is no
// element of a set of reals.
double exact_real(PyObject *key) {
    nb::object integer = own(PyNumber_Index(key));
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) raise_python_error();
    constexpr long long exact_limit = 1LL << 53;  // every integer up to it is a double
    if (!overflow && value >= -exact_limit && value <= exact_limit) return double(value);
    double real = PyLong_AsDouble(integer.ptr());
    if (real == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();  // beyond the largest double
        not_found();
    }
    nb::object back = own(PyLong_FromDouble(real));
    int equal = PyObject_RichCompareBool(back.ptr(), integer.ptr(), Py_EQ);
    if (equal < 0) raise_python_error();
    if (!equal) not_found();
    return real;
}

class array_filler {
public:
    array_filler(const conversion_env &env, KVALarray array, int32_t base, const array_identity &who)
        : env_(env), array_(array), base_(base), who_(who),
          set_entry_(env.native_entry<KVALni_arrset>(KVAL_NI_ARRSET)),
          find_(env.native_entry<KVALni_setadd>(KVAL_NI_SETADD)) {
        int dimensions = KVALgetarrdim(array);
        sets_.assign(size_t(dimensions > 0 ? dimensions : 0), nullptr);
        KVALgetarrsets(array, sets_.data());
        for (KVALset set : sets_) set_types_.push_back(KVALgetsettype(set));
        positions_.assign(sets_.size(), 0);
    }

    size_t dimensions() const { return sets_.size(); }

    // An object of no form this array takes: what it is and what would do.
    [[noreturn]] void refuse(PyObject *object) const {
        array_description array = describe();
        std::string text = "Cannot initialize array from Python object: " + array.shape() + ", it was given ";
        if (is_pandas_dataframe(object)) {
            nb::object columns = nb::steal(PyObject_GetAttrString(object, "columns"));
            nb::object listed = columns.is_valid() ? nb::steal(PyObject_CallMethod(columns.ptr(), "tolist", nullptr))
                                                   : nb::object();
            PyErr_Clear();
            text += "a DataFrame with the columns " + (listed.is_valid() ? short_repr(listed.ptr()) : "?") +
                    " and no value column; " + array.accepted_frames();
        } else {
            text += type_phrase(object) + "; " + array.accepted_forms();
        }
        raise_message(text);
    }

    void from_dict(PyObject *dict) {
        Py_ssize_t cursor = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &cursor, &key, &value)) {
            nb::object held_key = nb::borrow(key), held_value = nb::borrow(value);
            key_ = key;
            if (dimensions() == 1) {
                if (PyTuple_Check(key))
                    raise_message("Unsupported Python type for Vorda conversion: " + wrong_parts(key, dict));
                positions_[0] = index_position(0, key);
            } else {
                if (!PyTuple_Check(key))
                    raise_message("Multi-dimensional array requires tuple keys: " + wrong_parts(key, dict));
                if (size_t(PyTuple_GET_SIZE(key)) != dimensions())
                    raise_message("Index tuple size does not match array dimension: " + wrong_parts(key, dict));
                for (size_t i = 0; i < dimensions(); ++i)
                    positions_[i] = index_position(i, PyTuple_GET_ITEM(key, Py_ssize_t(i)));
            }
            store(value);
        }
    }

    void from_ndarray(PyObject *array) {
        nb::object ndim = own(PyObject_GetAttrString(array, "ndim"));
        long long dims = PyLong_AsLongLong(ndim.ptr());
        if (dims == -1 && PyErr_Occurred()) raise_bad_cast();
        if (dims != (long long)dimensions())
            raise_message("NumPy array dimensions do not match Vorda array: " + describe().shape() +
                          ", the numpy array has " + std::to_string(dims) + (dims == 1 ? " dimension" : " dimensions"));
        nb::object shape = own(PyObject_GetAttrString(array, "shape"));
        key_ = nullptr;
        if (dimensions() == 1) {
            uint64_t count = to_count(own(PySequence_GetItem(shape.ptr(), 0)).ptr());
            for (uint64_t i = 0; i < count; ++i) {
                positions_[0] = int(i + 1);
                store(own(PySequence_GetItem(array, Py_ssize_t(i))).ptr());
            }
            return;
        }
        if (!PyTuple_Check(shape.ptr())) raise_bad_cast();
        std::vector<uint64_t> extents(dimensions());
        for (size_t d = 0; d < dimensions(); ++d) extents[d] = to_count(PyTuple_GET_ITEM(shape.ptr(), Py_ssize_t(d)));
        uint64_t size = to_count(own(PyObject_GetAttrString(array, "size")).ptr());
        nb::object flat = own(PyObject_GetAttrString(array, "flat"));
        key_ = nullptr;
        for (uint64_t i = 0; i < size; ++i) {
            nb::object item = own(PyObject_CallMethod(flat.ptr(), "__getitem__", "K", (unsigned long long)i));
            uint64_t rest = i;
            for (size_t d = dimensions(); d-- > 0;) {
                positions_[d] = int(rest % extents[d] + 1);
                rest /= extents[d];
            }
            store(item.ptr());
        }
    }

    void from_series(PyObject *series) {
        nb::object index = own(PyObject_GetAttrString(series, "index"));
        if (is_multi_index(index.ptr())) return from_multi_index_series(series, index.ptr());
        int32_t length = len_method_as_int32(index.ptr());
        if (length > 0 && from_series_in_bulk(series, index.ptr(), length)) return;
        nb::object values;
        for (int32_t i = 0; i < length; ++i) {
            nb::object key = own(PySequence_GetItem(index.ptr(), i));
            key_ = key.ptr();
            if (dimensions() > 1)
                raise_message("Failed to set array element: " + wrong_parts(key.ptr(), nullptr) +
                              "; a Series for it has a MultiIndex of " + std::to_string(dimensions()) + " levels");
            positions_[0] = index_position(0, key.ptr());
            if (!values.is_valid()) values = own(PyObject_GetAttrString(series, "values"));
            store(own(PySequence_GetItem(values.ptr(), i)).ptr());
        }
    }

    void from_dataframe(PyObject *frame) {
        nb::object index = own(PyObject_GetAttrString(frame, "index"));
        nb::object columns = own(PyObject_GetAttrString(frame, "columns"));
        int32_t rows = len_method_as_int32(index.ptr()), width = len_method_as_int32(columns.ptr());
        nb::object values;
        for (int32_t r = 0; r < rows; ++r) {
            nb::object row_label = own(PySequence_GetItem(index.ptr(), r));
            key_ = nullptr;
            row_ = row_label.ptr();
            column_ = nullptr;
            positions_[0] = index_position(0, row_label.ptr(), "row label");
            nb::object row;
            for (int32_t c = 0; c < width; ++c) {
                nb::object column_label = own(PySequence_GetItem(columns.ptr(), c));
                column_ = column_label.ptr();
                positions_[1] = index_position(1, column_label.ptr(), "column label");
                if (!values.is_valid()) values = own(PyObject_GetAttrString(frame, "values"));
                if (!row.is_valid()) row = own(PySequence_GetItem(values.ptr(), r));
                nb::object cell = own(PySequence_GetItem(row.ptr(), c));
                // A wide frame has a cell for every pair: NaN is how pandas
                // marks one without a value (a pivot of filtered rows), so
                // the entry is left as not given.
                if (PyFloat_Check(cell.ptr()) && std::isnan(PyFloat_AS_DOUBLE(cell.ptr()))) continue;
                store(cell.ptr());
            }
        }
        row_ = column_ = nullptr;
    }

    void from_sequence(PyObject *sequence) {
        key_ = nullptr;
        if (dimensions() > 1)
            raise_message("Failed to set array element: " + describe().shape() + ", " + type_phrase(sequence) +
                          " gives 1-part keys (positions); " + describe().accepted_forms());
        for (Py_ssize_t i = 0;; ++i) {
            Py_ssize_t length = PySequence_Length(sequence);
            if (length < 0) raise_python_error();
            if (i >= length) return;
            positions_[0] = int(i + 1);
            store(own(PySequence_GetItem(sequence, i)).ptr());
        }
    }

private:
    // A Series over a MultiIndex fills the array as the dict keyed by its
    // tuples, {key: value for key, value in zip(index.tolist(),
    // series.tolist())}, would: in the Series' order, each label looked up
    // in its dimension's index set, with the same results and messages.
    // Where the index is in the plain form (see multi_index_parts), every
    // label of a level is looked up once and the entries take their
    // positions from the codes, their values from the numpy values.
    //
    // Reals from a numpy column are stored whatever their value, and a
    // store fails only for its key: there the entries are taken in order
    // without the test that every key is distinct (pandas' costs about as
    // much as the filling). Where keys repeat, the first one makes the
    // entry and a repeat replaces its value, which ends as the dict does;
    // only a failure between a key and its repeat would leave another
    // value stored, so a failure with keys that repeat stores again
    // through the dict, which makes the same entries in the same order up
    // to the same failure and gives them the dict's values.
    void from_multi_index_series(PyObject *series, PyObject *index) {
        Py_ssize_t length = PyObject_Length(index);
        if (length < 0) raise_python_error();
        nb::object values = own(PyObject_GetAttrString(series, "values"));
        numpy_column column;
        bool native = column.open_values(values.ptr(), length);
        bool repeats_allowed = native && base_ == KVAL_BASE_REAL;
        multi_index_parts parts;
        if (dimensions() < 2 || !parts.open(index, length, dimensions(), repeats_allowed))
            return from_dict(keyed_entries(series, index).ptr());
        if (!repeats_allowed) return fill_from_parts(series, parts, native ? &column : nullptr, length);
        try {
            fill_from_parts(series, parts, &column, length);
        } catch (...) {
            parts_ = nullptr;
            if (parts.all_distinct(index)) throw;
            from_dict(keyed_entries(series, index).ptr());
        }
    }

    // The entries of the opened index in order, their values from the
    // numpy column, or from the Series' tolist() without one.
    void fill_from_parts(PyObject *series, const multi_index_parts &parts, const numpy_column *column,
                         Py_ssize_t length) {
        std::vector<level_positions> levels(dimensions());
        for (size_t d = 0; d < dimensions(); ++d) levels[d] = look_up_level(d, parts.labels(d));
        nb::object listed;
        if (!column) listed = own(PyObject_CallMethod(series, "tolist", nullptr));
        if (listed.is_valid() && (!PyList_Check(listed.ptr()) || PyList_GET_SIZE(listed.ptr()) != length))
            raise_bad_cast();
        key_ = nullptr;
        parts_ = &parts;
        for (Py_ssize_t i = 0; i < length; ++i) {
            entry_ = i;
            for (size_t d = 0; d < dimensions(); ++d) {
                int64_t code = parts.code(d, i);
                const level_positions &level = levels[d];
                // A label that failed is looked up again, to fail here with
                // its own message.
                positions_[d] = level.found[size_t(code)] ? level.positions[size_t(code)]
                                                          : index_position(d, PyList_GET_ITEM(parts.labels(d), code));
            }
            if (listed.is_valid()) store(PyList_GET_ITEM(listed.ptr(), i));
            else store_native(*column, i);
        }
        parts_ = nullptr;
    }

    // The tuple of entry i's labels, as index.tolist() gives it.
    nb::object entry_key(const multi_index_parts &parts, Py_ssize_t i) const {
        nb::object key = own(PyTuple_New(Py_ssize_t(dimensions())));
        for (size_t d = 0; d < dimensions(); ++d) {
            PyObject *label = PyList_GET_ITEM(parts.labels(d), parts.code(d, i));
            Py_INCREF(label);
            PyTuple_SET_ITEM(key.ptr(), Py_ssize_t(d), label);
        }
        return key;
    }

    // The positions of a level's labels; `found` is false where the look-up
    // failed.
    struct level_positions {
        std::vector<int> positions;
        std::vector<uint8_t> found;
    };

    level_positions look_up_level(size_t dimension, PyObject *labels) {
        Py_ssize_t count = PyList_GET_SIZE(labels);
        level_positions level{std::vector<int>(size_t(count), 0), std::vector<uint8_t>(size_t(count), 0)};
        for (Py_ssize_t c = 0; c < count; ++c) {
            try {
                level.positions[size_t(c)] = index_position(dimension, PyList_GET_ITEM(labels, c));
                level.found[size_t(c)] = 1;
            } catch (...) {
                // Reported only when an entry uses the label: a level may
                // hold labels that no entry uses.
                PyErr_Clear();
            }
        }
        return level;
    }

    nb::object keyed_entries(PyObject *series, PyObject *index) {
        nb::object keys = own(PyObject_CallMethod(index, "tolist", nullptr));
        nb::object values = own(PyObject_CallMethod(series, "tolist", nullptr));
        nb::object result = own(PyDict_New());
        nb::object key_iterator = own(PyObject_GetIter(keys.ptr())), value_iterator = own(PyObject_GetIter(values.ptr()));
        while (true) {
            nb::object key = nb::steal(PyIter_Next(key_iterator.ptr()));
            if (!key.is_valid()) break;
            nb::object value = nb::steal(PyIter_Next(value_iterator.ptr()));
            if (!value.is_valid()) break;
            if (PyTuple_Check(key.ptr()) && !PyTuple_CheckExact(key.ptr())) key = own(PySequence_Tuple(key.ptr()));
            if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) < 0) raise_python_error();
        }
        if (PyErr_Occurred()) raise_python_error();
        return result;
    }

    // Entry i of a numpy column of reals, integers or booleans, stored as
    // the Python value that tolist() gives for it would be: directly where
    // the element type takes it, through that Python value otherwise (for
    // its conversion and its message).
    void store_native(const numpy_column &column, Py_ssize_t i) {
        KVALvalue slot;
        slot.u = 0;
        numpy_column::kind kind = column.element_kind();
        bool direct = false;
        if (base_ == KVAL_BASE_REAL) {
            slot.r = kind == numpy_column::kind::real      ? column.real(i)
                     : kind == numpy_column::kind::integer ? double(column.integer(i))
                                                           : (column.boolean(i) ? 1.0 : 0.0);
            direct = true;
        } else if (base_ == KVAL_BASE_INTEGER && kind == numpy_column::kind::integer) {
            int64_t value = column.integer(i);
            direct = value >= INT32_MIN && value <= INT32_MAX;
            slot.i = int32_t(value);
        } else if ((base_ == KVAL_BASE_INTEGER || base_ == KVAL_BASE_BOOLEAN) && kind == numpy_column::kind::boolean) {
            slot.i = column.boolean(i) ? 1 : 0;
            direct = true;
        }
        if (!direct) return store(python_item(column, i).ptr());
        if (set_entry_(env_.context, array_, positions_.data(), &slot) != KVAL_ARRSET_STORED) failed_to_set();
    }

    static nb::object python_item(const numpy_column &column, Py_ssize_t i) {
        switch (column.element_kind()) {
            case numpy_column::kind::real: return own(PyFloat_FromDouble(column.real(i)));
            case numpy_column::kind::integer: return own(PyLong_FromLongLong(column.integer(i)));
            default: return nb::borrow(column.boolean(i) ? Py_True : Py_False);
        }
    }

    // The Series form without an object per entry, where it gives exactly
    // what the item-by-item form gives: integer labels (a RangeIndex, or an
    // index over 64-bit integers) into a range of integers, where a label in
    // 32 bits is its own position, and values in a 64-bit numpy array that
    // the elements' type takes without a failure (reals from reals or
    // integers, integers in 32 bits into integers). False, with nothing
    // stored, for every other Series.
    bool from_series_in_bulk(PyObject *series, PyObject *index, int32_t length) {
        if (dimensions() != 1 || (set_types_[0] & KVAL_TYPE_BASE_MASK) != KVAL_BASE_INTEGER ||
            (set_types_[0] & KVAL_TYPE_RANGE_FLAG))
            return false;
        if (base_ != KVAL_BASE_REAL && base_ != KVAL_BASE_INTEGER) return false;
        integer_labels labels;
        if (!labels.open(index, length) || !labels.all_within(INT32_MIN, INT32_MAX)) return false;
        nb::object values = own(PyObject_GetAttrString(series, "values"));
        numpy_column column;
        if (!column.open(values.ptr(), length)) return false;
        bool reals = column.element_kind() == numpy_column::kind::real;
        if (base_ == KVAL_BASE_INTEGER) {
            if (reals) return false;  // refused item by item, with its message
            for (int32_t i = 0; i < length; ++i)
                if (column.integer(i) < INT32_MIN || column.integer(i) > INT32_MAX) return false;
        }
        for (int32_t i = 0; i < length; ++i) {
            positions_[0] = int(labels[i]);
            KVALvalue slot;
            slot.u = 0;
            if (base_ == KVAL_BASE_REAL) slot.r = reals ? column.real(i) : double(column.integer(i));
            else slot.i = int32_t(column.integer(i));
            if (set_entry_(env_.context, array_, positions_.data(), &slot) != KVAL_ARRSET_STORED) {
                nb::object label = own(PyLong_FromLongLong(labels[i]));  // named as the item-by-item form names it
                key_ = label.ptr();
                failed_to_set();
            }
        }
        return true;
    }

    // A key is handed to the runtime only as a value of its index set's own
    // base type, so that the runtime never reads it as another type:
    //  - an int (or numpy integer) into a range is the position itself (no
    //    lookup); into a general set of integers it is looked up; into a set
    //    of reals it is looked up as the real of exactly its value;
    //  - True and False go only into sets of booleans, floats (numpy float64
    //    included) only into sets of reals, strs only into sets of strings;
    //  - every other pairing (a float for integers, even 2.0, whose low bits
    //    must not pass for a position; an int or a bool for strings or
    //    booleans; a str for numbers) names no element of the set: "Index
    //    value not found in array index set", nothing stored.
    // Keys of other Python types (bytes, None, numpy booleans, numpy
    // float32, tuples in one dimension) are unsupported whatever the set.
    // `what` names the key in messages where it is no key of the whole
    // entry (a DataFrame's row or column label).
    int index_position(size_t dimension, PyObject *key, const char *what = nullptr) {
        try {
            return position_in_set(dimension, key);
        } catch (const unsupported_key &) {
            raise_message("Unsupported Python type for Vorda conversion: " + key_place(key, what, true) + " is " +
                          type_phrase(key, true) + "; keys are int, float, str or bool");
        } catch (const key_not_found &) {
            raise_message("Index value not found in array index set: " + missing_key(dimension, key, what));
        }
    }

    int position_in_set(size_t dimension, PyObject *key) {
        key_kind kind = kind_of_key(key);
        KVALset set = sets_[dimension];
        int32_t type = set_types_[dimension];
        switch (type & KVAL_TYPE_BASE_MASK) {
            case KVAL_BASE_INTEGER: {
                if (kind != key_kind::integer) not_found();
                KVALvalue integer = python_to_value(env_, KVAL_BASE_INTEGER, key);
                if (!(type & KVAL_TYPE_RANGE_FLAG)) return integer.i;  // a range
                return find_position(set, integer);
            }
            case KVAL_BASE_REAL: {
                KVALvalue real;
                if (kind == key_kind::real) real = python_to_value(env_, KVAL_BASE_REAL, key);
                else if (kind == key_kind::integer) real.r = exact_real(key);
                else not_found();
                return find_position(set, real);
            }
            case KVAL_BASE_STRING:
                if (kind != key_kind::string) not_found();
                return find_position(set, python_to_value(env_, KVAL_BASE_STRING, key));
            case KVAL_BASE_BOOLEAN:
                if (kind != key_kind::boolean) not_found();
                return find_position(set, python_to_value(env_, KVAL_BASE_BOOLEAN, key));
            default:
                not_found();
        }
    }

    int find_position(KVALset set, KVALvalue value) {
        int position = 0;
        if (find_(env_.context, set, &value, &position) != 0) not_found();
        return position;
    }

    void store(PyObject *value) {
        try {
            if (!held_by_reference(base_)) {
                KVALvalue slot = python_to_value(env_, base_, value);
                if (set_entry_(env_.context, array_, positions_.data(), &slot) != KVAL_ARRSET_STORED) failed_to_set();
                return;
            }
            KVALvalue slot;
            slot.u = 0;
            if (set_entry_(env_.context, array_, positions_.data(), &slot) != KVAL_ARRSET_STORAGE)
                raise_runtime_error("Failed to allocate array element storage");
            if (!store_text(env_, base_, value, slot.ref)) failed_to_set();
        } catch (const bad_cast &) {
            raise_message("bad cast: " + describe().label() + " holds " + elements_phrase(base_) +
                          ", the value at " + entry_key_text() + " is " + short_repr(value) + " (" +
                          type_phrase(value) + ")");
        }
    }

    // --- Messages: each names the label, the key at fault and what was
    // expected (array_messages.h).

    array_description describe() const { return array_description(who_, sets_); }

    // "key ('p001', 1)", or the positions of a positional form.
    std::string entry_key_text() const {
        if (key_) return "key " + short_repr(key_);
        if (parts_) return "key " + short_repr(entry_key(*parts_, entry_).ptr());
        if (row_) return "row " + short_repr(row_) + (column_ ? ", column " + short_repr(column_) : "");
        std::string text;
        for (int position : positions_) text += (text.empty() ? "" : ", ") + std::to_string(position);
        return positions_.size() == 1 ? "position " + text : "position (" + text + ")";
    }

    // The key or label looked up, and where it came from.
    std::string key_place(PyObject *part, const char *what, bool with_label) const {
        std::string text = std::string(what ? what : "the key") + " " + short_repr(part);
        if (!what && (key_ || parts_) && part != key_) text = "the part " + short_repr(part) + " of the " + entry_key_text();
        if (with_label) text += " of " + describe().label();
        return text;
    }

    std::string missing_key(size_t dimension, PyObject *part, const char *what) const {
        array_description array = describe();
        int32_t type = set_types_[dimension];
        std::string text = key_place(part, what, false) + " is not in " +
                           (array.has_name(dimension) ? array.set_name(dimension) + ", " : "") + array.place(dimension);
        bool wrong_kind = false;
        try {
            key_kind kind = kind_of_key(part);
            int32_t base = type & KVAL_TYPE_BASE_MASK;
            wrong_kind = !((kind == key_kind::integer && (base == KVAL_BASE_INTEGER || base == KVAL_BASE_REAL)) ||
                           (kind == key_kind::real && base == KVAL_BASE_REAL) ||
                           (kind == key_kind::string && base == KVAL_BASE_STRING) ||
                           (kind == key_kind::boolean && base == KVAL_BASE_BOOLEAN));
        } catch (const unsupported_key &) {
        }
        if (wrong_kind) text += ", which holds " + array_description::set_holds(type) + ", not " + kind_phrase(part);
        if (dimensions() > 1) text += "; keys are (" + joined_names(array) + ")";
        return text;
    }

    static std::string kind_phrase(PyObject *key) {
        switch (kind_of_key(key)) {
            case key_kind::integer: return "integers";
            case key_kind::boolean: return "booleans";
            case key_kind::real: return "reals";
            default: return "strings";
        }
    }

    static std::string joined_names(const array_description &array) {
        std::string text;
        for (const std::string &name : array.set_names()) text += (text.empty() ? "" : ", ") + name;
        return text;
    }

    // "'demand' has 2 index sets (PRODUCTS, PERIODS), the key 'p001' has 1
    // part", with what a DataFrame's columns gave where the key came from one.
    std::string wrong_parts(PyObject *key, PyObject *dict) const {
        array_description array = describe();
        size_t parts = PyTuple_Check(key) ? size_t(PyTuple_GET_SIZE(key)) : 1;
        std::string frame = frame_columns_note(dict, array);
        return array.shape() + ", the key " + short_repr(key) + " has " + array_description::parts(parts) + frame +
               (frame.empty() ? "" : "; " + array.accepted_frames());
    }

    [[noreturn]] void failed_to_set() const {
        raise_message("Failed to set array element: " + entry_key_text() + " of " + describe().label() +
                      " is refused (" + describe().shape() + ")");
    }

    const conversion_env &env_;
    KVALarray array_;
    int32_t base_;
    array_identity who_;
    // Where the entry being filled stands, for messages (all borrowed): its
    // whole key; a MultiIndex and the entry's place in it; a wide frame's
    // row and column labels. None of them for the positional forms.
    PyObject *key_ = nullptr;
    const multi_index_parts *parts_ = nullptr;
    Py_ssize_t entry_ = 0;
    PyObject *row_ = nullptr, *column_ = nullptr;
    KVALni_arrset set_entry_;
    KVALni_setadd find_;
    std::vector<KVALset> sets_;  // every dimension's, so positions are never short
    std::vector<int32_t> set_types_;  // their type codes
    std::vector<int> positions_;
};

}  // namespace

void init_array_from_python(const conversion_env &env, KVALarray array, int32_t base, PyObject *object,
                            const array_identity &who) {
    if (env.native_entry<KVALni_arrbegin>(KVAL_NI_ARRBEGIN)(env.context, array, base) != 0)
        raise_runtime_error("Array initialization begin failed");
    auto end = env.native_entry<KVALni_arrend>(KVAL_NI_ARREND);
    try {
        array_filler filler(env, array, base, who);
        if (filler.dimensions() == 0) raise_runtime_error("Cannot initialize array from Python object");
        if (is_pandas_dataframe(object) && filler.dimensions() == 2) {
            filler.from_dataframe(object);
        } else if (is_pandas_series(object)) {
            filler.from_series(object);
        } else if (is_numpy_array(object)) {
            filler.from_ndarray(object);
        } else if (PyDict_Check(object)) {
            filler.from_dict(object);
        } else if (PyList_Check(object) || PyTuple_Check(object)) {
            filler.from_sequence(object);
        } else {
            filler.refuse(object);
        }
    } catch (...) {
        end(env.context, array, KVAL_ARREND_FAILED);
        throw;
    }
    end(env.context, array, KVAL_ARREND_COMPLETE);
}

}  // namespace vordapy
