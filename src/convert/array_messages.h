// The texts of failures to fill an array: each names the array's label,
// its index sets, the key or value at fault and what the array takes.
// Made only when a filling fails, so they may look things up freely.
#pragma once

#include "kval.h"

#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vordapy {

// Which array a filling is for: the label of its data block and the model
// it belongs to (for the names of its index sets). Either may be null.
struct array_identity {
    KVALmodel model = nullptr;
    const char *label = nullptr;
};

// repr() of an object (of the Python value a numpy scalar stands for), cut
// to a length a message line can carry; never raises and leaves any
// pending Python error as it was.
std::string short_repr(PyObject *object) noexcept;

// "an int", "a str": the object's type with its article. A numpy scalar is
// named by the type of the Python value it stands for ("an int" for a
// numpy.int64), as its repr by that value, unless `exact`.
std::string type_phrase(PyObject *object, bool exact = false) noexcept;

class array_description {
public:
    array_description(const array_identity &who, const std::vector<KVALset> &sets);

    // "'demand'", or "the array" without a label.
    const std::string &label() const { return label_; }
    // The name of dimension d's index set: its name in the model, a range's
    // bounds ("1..3"), or "index set 2" when neither is known.
    const std::string &set_name(size_t d) const { return names_[d]; }
    const std::vector<std::string> &set_names() const { return names_; }
    // Whether dimension d's set has a name or bounds (not only its place).
    bool has_name(size_t d) const { return known_[d]; }
    // "'demand' has 2 index sets (PRODUCTS, PERIODS)".
    std::string shape() const;
    // Where dimension d's set stands: "the index set of 'cost'" or
    // "index set 1 of 'demand'".
    std::string place(size_t d) const;
    // What a set of that type code holds: "strings", "reals", ...
    static std::string set_holds(int32_t set_type);
    // The DataFrames this array accepts, as a sentence tail.
    std::string accepted_frames() const;
    // The Python forms this array accepts, as a sentence tail.
    std::string accepted_forms() const;
    // "1 part", "3 parts".
    static std::string parts(size_t count);

private:
    std::string raw_label_;
    std::string label_;
    std::vector<std::string> names_;
    std::vector<bool> known_;
};

// The elements an array of base type `base` holds, for "'cost' holds reals".
std::string elements_phrase(int32_t base);
// One value of that base type, for "'n' is an integer (32-bit)".
std::string value_phrase(int32_t base);

// What a dict made from a long DataFrame tells of its columns (a dict
// carrying the attributes key_columns and value_column): " (the
// DataFrame's key columns PRODUCTS, PERIODS, x: x is one too many)", or
// empty for any other dict.
std::string frame_columns_note(PyObject *dict, const array_description &array) noexcept;

}  // namespace vordapy
