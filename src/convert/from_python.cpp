#include "convert/from_python.h"

#include "convert/compound_sets.h"

#include "base/errors.h"
#include "base/py_integers.h"
#include "convert/array_messages.h"
#include "convert/py_numbers.h"
#include "convert/string_memo.h"

#include <nanobind/nanobind.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nb = nanobind;

namespace vordapy {

namespace {

// The int32 that int(object) gives. Floating values are refused whatever
// their type, never cut to their integral part.
int32_t int32_via_int(PyObject *object) {
    // Must come before PyNumber_Long, which would turn 2.5 into 2; even 2.0 is refused.
    if (is_floating(object)) raise_bad_cast();
    if (PyLong_CheckExact(object)) return int32_of_int(object);
    PyObject *converted = PyNumber_Long(object);  // bool, numpy integers and booleans, "7"
    if (!converted) raise_bad_cast();
    nb::object integer = nb::steal(converted);
    return int32_of_int(integer.ptr());
}

double to_double(PyObject *object) {
    if (PyFloat_Check(object)) return PyFloat_AS_DOUBLE(object);
    double value = PyFloat_AsDouble(object);  // float or index protocol; strings are refused
    // -1.0 is both a legal value and the error mark, so only a pending Python error tells them
    // apart. An int beyond the range of doubles, such as 10**400, is refused here too.
    if (value == -1.0 && PyErr_Occurred()) raise_bad_cast();
    return value;
}

// The view points into the UTF-8 form cached in the str object, so it is valid only while that
// object lives. A str with a lone surrogate has no such form and is refused.
std::string_view utf8_of_str(PyObject *object) {
    if (!PyUnicode_Check(object)) raise_bad_cast();
    Py_ssize_t length;
    const char *bytes = PyUnicode_AsUTF8AndSize(object, &length);
    if (!bytes) raise_bad_cast();
    return {bytes, size_t(length)};
}

[[noreturn]] void raise_string_refused(size_t bytes) {
    std::string message = "Failed to create string value: the runtime refused a string of " + std::to_string(bytes) +
                          " bytes";
    raise_runtime_error(message.c_str());
}

// Copies text into the buffer the system module gives the text value (only
// with text support).
bool write_text(const conversion_env &env, std::string_view text, void *destination) {
    // The allocator takes the length as an int, so larger sizes must be stopped before the cast
    // below; INT_MAX itself is refused as well.
    if (text.size() >= size_t(INT_MAX)) return false;
    auto allocate = env.system_service<KVALsys_textalloc>(KVAL_SYS_TEXTALLOC);
    char *buffer = allocate(env.context, env.system_context, destination, int(text.size()));
    if (!buffer) return false;
    std::memcpy(buffer, text.data(), text.size());
    return true;
}

std::string_view text_without_nul(PyObject *object) {
    std::string_view text = utf8_of_str(object);
    if (text.find('\0') != std::string_view::npos)
        raise_runtime_error("Text value contains null character, which is not supported");
    return text;
}

// Releases a value made with NativeInterface entry 79 when it goes.
class made_value {
public:
    made_value(const conversion_env &env, int32_t base, void *value)
        : release_(env.native_entry<KVALni_delvalue>(KVAL_NI_DELVALUE)), context_(env.context), base_(base),
          value_(value) {}
    ~made_value() { release_(context_, base_, value_); }
    // A copy would release the same value a second time.
    made_value(const made_value &) = delete;
    made_value &operator=(const made_value &) = delete;

private:
    KVALni_delvalue release_;
    KVALexecctx *context_;
    int32_t base_;
    void *value_;
};

// The value slot of one item of the set or list `label` (`what`: "set",
// "list"); an item of another type is refused naming the label, its place
// and what the container holds.
KVALvalue item_value(const conversion_env &env, int32_t base, PyObject *item, const char *label, const char *what,
                     size_t place) {
    try {
        return python_to_value(env, base, item);
    } catch (const bad_cast &) {
        std::string message = "bad cast: '" + std::string(label) + "' is a " + what + " of " + elements_phrase(base) +
                              ", its item " + std::to_string(place) + " is " + short_repr(item) + " (" +
                              type_phrase(item) + ")";
        raise_runtime_error(message.c_str());
    }
}

// Hands every item of `object` to `add` as a value slot: converted items for
// basic types, a text value made, filled and released per item otherwise.
template <typename Add>
void add_each(const conversion_env &env, int32_t base, PyObject *object, const char *label, const char *what,
              const char *create_failed, const char *add_failed, Add add) {
    PyObject *raw_iterator = PyObject_GetIter(object);
    if (!raw_iterator) raise_python_error();
    bool by_reference = held_by_reference(base);
    KVALni_newvalue make_value = by_reference ? env.native_entry<KVALni_newvalue>(KVAL_NI_NEWVALUE) : nullptr;
    nb::object iterator = nb::steal(raw_iterator);
    size_t place = 0;
    while (PyObject *raw_item = PyIter_Next(iterator.ptr())) {
        nb::object item = nb::steal(raw_item);
        ++place;
        if (!by_reference) {
            KVALvalue slot = item_value(env, base, item.ptr(), label, what, place);
            if (add(slot) != 0) raise_runtime_error(add_failed);
            continue;
        }
        void *value = make_value(env.context, base, 0);
        if (!value) raise_runtime_error(create_failed);
        made_value made(env, base, value);
        if (!store_text(env, base, item.ptr(), value)) raise_runtime_error(add_failed);
        KVALvalue slot;
        slot.u = 0;
        slot.ref = value;
        if (add(slot) != 0) raise_runtime_error(add_failed);
    }
    if (PyErr_Occurred()) raise_python_error();
}

}  // namespace

KVALvalue python_to_value(const conversion_env &env, int32_t base, PyObject *object) {
    KVALvalue slot;
    // Clears the whole cell, because the integer and boolean cases set only its int32 member.
    slot.u = 0;
    switch (base) {
        case KVAL_BASE_INTEGER:
            slot.i = int32_via_int(object);
            return slot;
        case KVAL_BASE_REAL:
            slot.r = to_double(object);
            return slot;
        case KVAL_BASE_STRING: {
            // A hit skips the NUL test and the creation of a runtime string; a miss leaves slot.s
            // null and goes on below.
            if (env.strings && (slot.s = env.strings->find(object))) return slot;
            // The runtime's strings end at their first NUL: a string holding
            // one would arrive cut, so it is refused as texts are.
            std::string_view text = text_without_nul(object);  // NUL-terminated by the interpreter
            slot.s = env.native_entry<KVALni_newstring>(KVAL_NI_NEWSTRING)(env.context, text.data());
            // The runtime answers null for a string it cannot hold (one
            // longer than its limit): that must never reach the model.
            if (!slot.s) raise_string_refused(text.size());
            // Comes after the null test, so a refused string is never remembered.
            if (env.strings) env.strings->add(object, slot.s);
            return slot;
        }
        case KVAL_BASE_BOOLEAN:
            // Compared by identity with the two singletons: 1, 0 and numpy booleans are refused
            // here, whereas the integer case accepts True as 1.
            if (object != Py_True && object != Py_False) raise_bad_cast();
            slot.i = object == Py_True ? 1 : 0;
            return slot;
        default:
            raise_runtime_error("Unsupported Vorda type");
    }
}

// Returns false for missing text support, another base type or a failed write, so that the caller
// words the message; an object that is not a str, or one holding a NUL, raises instead.
bool store_text(const conversion_env &env, int32_t base, PyObject *object, void *destination) {
    if (!env.has_text_support() || base != env.text_type) return false;
    return write_text(env, text_without_nul(object), destination);
}

void init_set_from_python(const conversion_env &env, KVALset set, int32_t base, PyObject *object,
                          const char *label) {
    if (base == KVAL_BASE_TUPLE) return init_compound_set_from_python(env, set, object);
    auto add = env.native_entry<KVALni_setadd>(KVAL_NI_SETADD);
    add_each(env, base, object, label, "set", "Failed to create set element", "Failed to add element to set",
             [&](KVALvalue &slot) {
                 int position = 0;
                 return add(env.context, set, &slot, &position);
             });
}

void init_list_from_python(const conversion_env &env, KVALlist list, int32_t base, PyObject *object,
                           const char *label) {
    auto append = env.native_entry<KVALni_listadd>(KVAL_NI_LISTADD);
    add_each(env, base, object, label, "list", "Failed to create list element", "Failed to add element to list",
             [&](KVALvalue &slot) { return append(env.context, list, base, &slot); });
}

void init_scalar_from_python(const conversion_env &env, void *storage, int32_t base, PyObject *object) {
    switch (base) {
        case KVAL_BASE_INTEGER:
        // Both types use the int32 member of the cell, so True is stored as a 32-bit 1.
        case KVAL_BASE_BOOLEAN: {
            int32_t value = python_to_value(env, base, object).i;
            std::memcpy(storage, &value, sizeof value);
            return;
        }
        case KVAL_BASE_REAL: {
            double value = python_to_value(env, base, object).r;
            std::memcpy(storage, &value, sizeof value);
            return;
        }
        case KVAL_BASE_STRING: {
            KVALvalue value = python_to_value(env, base, object);
            // Stores the cell with the runtime's string pointer, not the characters.
            std::memcpy(storage, &value.u, sizeof value.u);
            return;
        }
        default:
            break;
    }
    // Tested here instead of through store_text, whose single false would not tell an unsupported
    // type from a failed write.
    if (!env.has_text_support() || base != env.text_type) raise_runtime_error("Unsupported base type");
    if (!write_text(env, text_without_nul(object), storage)) raise_runtime_error("Failed to set text value");
}

}  // namespace vordapy
