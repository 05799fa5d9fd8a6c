// Binary token stream -> Python objects: a recursive-descent reader of the
// grammar in stream_grammar.h with one token of lookahead (the context's
// pending header); each parse function names the rule it reads.
#include "binary_format/py_reader.h"

#include "binary_format/stream_grammar.h"
#include "binary_format/token_io.h"
#include "module/base/errors.h"
#include "module/base/py_ref.h"

#include <nanobind/nanobind.h>

#include <cstring>
#include <vector>

namespace nb = nanobind;

namespace vordapy::binary {

namespace {

// The key under which the next value of an indexed list is stored. Integer
// keys are kept as native numbers so that runs of consecutive keys cost one
// Python int per value; the successor of any other key is made only when a
// value is actually stored under it, since most such keys are followed by an
// index of their own.
class array_key {
public:
    void set(nb::object key) {
        steps_ = 0;
        if (PyLong_CheckExact(key.ptr()) || PyBool_Check(key.ptr())) {
            int overflow = 0;
            long long value = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
            if (!overflow && !(value == -1 && PyErr_Occurred())) {
                integer_ = value;
                is_integer_ = true;
                object_ = std::move(key);  // keeps True as True for the first value
                return;
            }
            PyErr_Clear();
        }
        is_integer_ = false;
        object_ = std::move(key);
    }

    // The current key as a Python object.
    PyObject *get() {
        if (is_integer_) {
            if (!object_.is_valid()) object_ = own(PyLong_FromLongLong(integer_));
        } else if (steps_ != 0) {
            object_ = successor(object_.ptr(), steps_);
            steps_ = 0;
        }
        return object_.ptr();
    }

    // Moves to the successor: an integer plus 1, a tuple ending in an
    // integer with that part plus 1, any other key unchanged.
    void advance() {
        if (!is_integer_) {
            ++steps_;
            return;
        }
        if (integer_ == INT64_MAX) {  // past the 64-bit range as an exact Python int
            nb::object last = nb::borrow(get());
            is_integer_ = false;
            object_ = std::move(last);
            steps_ = 1;
            return;
        }
        ++integer_;
        object_.reset();
    }

private:
    static nb::object add(PyObject *integer, int64_t steps) {
        nb::object amount = own(PyLong_FromLongLong(steps));
        return own(PyNumber_Add(integer, amount.ptr()));
    }

    static nb::object successor(PyObject *key, int64_t steps) {
        if (PyLong_Check(key)) return add(key, steps);
        Py_ssize_t size = PyTuple_Check(key) ? PyTuple_GET_SIZE(key) : 0;
        if (size == 0 || !PyLong_Check(PyTuple_GET_ITEM(key, size - 1))) return nb::borrow(key);
        nb::object next = own(PyTuple_New(size));
        for (Py_ssize_t i = 0; i + 1 < size; ++i) PyTuple_SET_ITEM(next.ptr(), i, Py_NewRef(PyTuple_GET_ITEM(key, i)));
        PyTuple_SET_ITEM(next.ptr(), size - 1, add(PyTuple_GET_ITEM(key, size - 1), steps).release().ptr());
        return next;
    }

    nb::object object_;
    int64_t integer_ = 0;
    int64_t steps_ = 0;  // successor steps not yet applied to object_
    bool is_integer_ = false;
};

// Recently decoded short strings. Streams repeat the same names and index
// parts over and over (every key of a table names its row), so reusing the
// str object saves decoding and memory; strings are immutable, so sharing
// them changes nothing for the caller.
class string_cache {
public:
    // The cached str for these bytes, or null.
    PyObject *find(const char *bytes, size_t length, size_t *slot_out) {
        if (length > kMaxLength) return nullptr;
        size_t slot = hash(bytes, length) & (kSlots - 1);
        *slot_out = slot;
        entry &e = slots_[slot];
        if (e.text.is_valid() && e.length == length && std::memcmp(e.bytes, bytes, length) == 0)
            return e.text.ptr();
        return nullptr;
    }

    void store(size_t slot, const char *bytes, size_t length, PyObject *text) {
        entry &e = slots_[slot];
        e.length = length;
        std::memcpy(e.bytes, bytes, length);
        e.text = nb::borrow(text);
    }

    static constexpr size_t kMaxLength = 32;

private:
    static constexpr size_t kSlots = 1024;
    struct entry {
        nb::object text;
        size_t length = 0;
        char bytes[kMaxLength];
    };
    static size_t hash(const char *bytes, size_t length) {
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (size_t i = 0; i < length; ++i) h = (h ^ uint8_t(bytes[i])) * 1099511628211ull;
        return size_t(h ^ (h >> 29));
    }
    std::vector<entry> slots_ = std::vector<entry>(kSlots);
};

// The elements of one index as they are read: most indices have a few
// parts, kept without a heap allocation.
class index_parts {
public:
    index_parts() = default;
    ~index_parts() {
        for (size_t i = 0; i < count_ && i < kInline; ++i) Py_DECREF(inline_[i]);
    }
    index_parts(const index_parts &) = delete;
    index_parts &operator=(const index_parts &) = delete;

    void push(nb::object part) {
        if (count_ < kInline) {
            inline_[count_] = part.release().ptr();
        } else {
            more_.push_back(std::move(part));
        }
        ++count_;
    }

    // One part is the key itself; any other number makes a tuple.
    nb::object key() {
        if (count_ == 1) {
            count_ = 0;
            return nb::steal(inline_[0]);
        }
        nb::object key = own(PyTuple_New(Py_ssize_t(count_)));
        for (size_t i = 0; i < count_; ++i) {
            PyObject *part = i < kInline ? inline_[i] : more_[i - kInline].release().ptr();
            PyTuple_SET_ITEM(key.ptr(), Py_ssize_t(i), part);
        }
        count_ = 0;  // the tuple owns the parts now
        return key;
    }

private:
    static constexpr size_t kInline = 8;
    PyObject *inline_[kInline];
    std::vector<nb::object> more_;
    size_t count_ = 0;
};

class python_reader {
public:
    explicit python_reader(bindrv_ctx *ctx) : in_(ctx) {}

    // stream := entry*, entry := LABEL STRING value
    nb::object read_entries() {
        nb::object result = own(PyDict_New());
        for (;;) {
            int kind = in_.next_kind();
            if (kind == BINDRV_EOF) return result;
            if (kind != BINDRV_TYP_CTRL) raise_runtime_error("Expected label");
            if (in_.get_ctrl() != BINDRV_CTRL_LABEL) raise_runtime_error("Expected LABEL control");
            // The name is decoded only after its value has been read, so a
            // stream damaged after an undecodable name reports that damage.
            owned_text name_bytes = in_.get_string();
            nb::object value = read_value();
            nb::object name = decode(name_bytes.get(), std::strlen(name_bytes.get()));
            if (PyDict_SetItem(result.ptr(), name.ptr(), value.ptr()) < 0) raise_python_error();
        }
    }

private:
    // The kind of the next token; the end of input fails with `at_end`,
    // since only the stream may end there.
    int next_kind(const char *at_end) {
        int kind = in_.next_kind();
        if (kind == BINDRV_EOF) raise_runtime_error(at_end);
        return kind;
    }

    // value := scalar | OPENLST list | NONE
    nb::object read_value() {
        int kind = next_kind("Unexpected end of input");
        if (kind != BINDRV_TYP_CTRL) return read_scalar(kind);
        int32_t code = in_.get_ctrl();
        if (code == BINDRV_CTRL_NONE) return nb::none();
        if (code == BINDRV_CTRL_OPENLST) return read_list();
        raise_runtime_error("Expected OPENLST");
    }

    // scalar := INT | LONG | REAL | STRING | BOOL, the next token being of
    // `kind`. Strings of indices go through the cache of repeated strings,
    // since table keys repeat their labels.
    nb::object read_scalar(int kind, bool repeated_strings = false) {
        switch (kind) {
            case BINDRV_TYP_INT:
            case BINDRV_TYP_LONG:
                return own(PyLong_FromLongLong(in_.get_long()));
            case BINDRV_TYP_REAL:
                return own(PyFloat_FromDouble(in_.get_real()));
            case BINDRV_TYP_STRING:
                return repeated_strings ? read_cached_string() : read_string();
            case BINDRV_TYP_BOOL:
                return nb::borrow(in_.get_bool() ? Py_True : Py_False);
            default:
                raise_runtime_error("Unknown token type");
        }
    }

    // After OPENLST: list := CLOSELST | scalar+ CLOSELST | OPENNDX index group* CLOSELST
    nb::object read_list() {
        int kind = next_kind("Unexpected end after OPENLST");
        if (kind == BINDRV_TYP_CTRL) {
            int32_t code = in_.get_ctrl();
            if (code == BINDRV_CTRL_CLOSELST) return own(PySet_New(nullptr));
            if (code == BINDRV_CTRL_OPENNDX) return read_array();
            raise_runtime_error("Expected OPENNDX or CLOSELST after OPENLST");
        }
        nb::object set = own(PySet_New(nullptr));
        for (;;) {
            nb::object element = read_scalar(kind);
            if (PySet_Add(set.ptr(), element.ptr()) < 0) raise_python_error();
            kind = next_kind("Unexpected end in set");
            if (kind == BINDRV_TYP_CTRL) {
                if (in_.get_ctrl() != BINDRV_CTRL_CLOSELST) raise_runtime_error("Unexpected control in set");
                return set;
            }
        }
    }

    // After OPENNDX: index := scalar* CLOSENDX. One part is the key itself,
    // any other number a tuple.
    nb::object read_index() {
        index_parts parts;
        for (;;) {
            int kind = next_kind("Unexpected end in index");
            if (kind == BINDRV_TYP_CTRL) {
                if (in_.get_ctrl() != BINDRV_CTRL_CLOSENDX) raise_runtime_error("Unexpected control in index");
                return parts.key();
            }
            parts.push(read_scalar(kind, true));
        }
    }

    // After OPENLST OPENNDX: index group* CLOSELST, where
    // group := OPENNDX index | scalar | NONE | SKIP
    nb::object read_array() {
        nb::object result = own(PyDict_New());
        array_key key;
        key.set(read_index());
        for (;;) {
            int kind = next_kind("Unexpected end in array");
            nb::object value;
            if (kind == BINDRV_TYP_CTRL) {
                int32_t code = in_.get_ctrl();
                if (code == BINDRV_CTRL_CLOSELST) return result;
                if (code == BINDRV_CTRL_OPENNDX) {
                    key.set(read_index());
                    continue;
                }
                if (code != BINDRV_CTRL_NONE) {  // SKIP: a position without a value
                    key.advance();
                    continue;
                }
                value = nb::none();
            } else {
                value = read_scalar(kind);
            }
            if (PyDict_SetItem(result.ptr(), key.get(), value.ptr()) < 0) raise_python_error();
            key.advance();
        }
    }

    // A STRING token as str: its bytes up to the first NUL, decoded as UTF-8.
    nb::object read_string() {
        owned_text text = in_.get_string();
        return decode(text.get(), std::strlen(text.get()));
    }

    // As read_string, reusing the str of a recently read equal string.
    nb::object read_cached_string() {
        owned_text text = in_.get_string();
        size_t length = std::strlen(text.get()), slot = 0;
        if (PyObject *cached = strings_.find(text.get(), length, &slot)) return nb::borrow(cached);
        nb::object decoded = decode(text.get(), length);
        if (length <= string_cache::kMaxLength) strings_.store(slot, text.get(), length, decoded.ptr());
        return decoded;
    }

    // `length` bytes of UTF-8 as str; invalid UTF-8 is a failed cast.
    static nb::object decode(const char *text, size_t length) {
        PyObject *result = PyUnicode_DecodeUTF8(text, Py_ssize_t(length), nullptr);
        if (!result) raise_bad_cast();
        return nb::steal(result);
    }

    token_reader in_;
    string_cache strings_;
};

}  // namespace

PyObject *read_entries(bindrv_ctx *ctx) { return python_reader(ctx).read_entries().release().ptr(); }

}  // namespace vordapy::binary
