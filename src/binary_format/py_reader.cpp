// Binary token stream -> Python objects: a recursive-descent reader of the
// grammar in stream_grammar.h with one token of lookahead (the context's
// pending header); each parse function names the rule it reads.
#include "binary_format/py_reader.h"

#include "base/errors.h"
#include "base/py_ref.h"
#include "binary_format/buffer_reader.h"
#include "binary_format/string_table.h"
#include "binary_format/token_io.h"
#include "bindrv/byte_words.h"
#include "bindrv/stream_grammar.h"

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
    void set(nb::object &&key) {
        steps_ = 0;
        PyTypeObject *type = Py_TYPE(key.ptr());
        if (type == &PyLong_Type || type == &PyBool_Type) {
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

    // The current key as a Python object: inline where it is made already
    // (a key read from the stream), out of line where it has to be made.
    [[gnu::always_inline]] PyObject *get() {
        if (!is_integer_ && steps_ == 0) return object_.ptr();
        return make();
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
    [[gnu::noinline]] PyObject *make() {
        if (is_integer_) {
            if (!object_.is_valid()) object_ = own(PyLong_FromLongLong(integer_));
        } else {
            object_ = successor(object_.ptr(), steps_);
            steps_ = 0;
        }
        return object_.ptr();
    }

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
        more_.clear();
        return key;
    }

private:
    static constexpr size_t kInline = 8;
    PyObject *inline_[kInline];
    std::vector<nb::object> more_;
    size_t count_ = 0;
};

// Reader is token_reader (through a bindrv context) or buffer_reader (in
// place); both give the same tokens and the same failures.
template <typename Reader>
class python_reader {
public:
    explicit python_reader(Reader in) : in_(std::move(in)) {}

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
            owned_text held;
            string_payload name_bytes = next_payload(held);
            nb::object value = read_value();
            nb::object name = decode_payload(name_bytes);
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
    // `kind`. Strings of indices go through the table of the call's index
    // strings, since table keys repeat their labels.
    // Inline in every caller: numbers are most tokens of a stream, and a
    // call per token costs as much as decoding it.
    [[gnu::always_inline]] nb::object read_scalar(int kind, bool repeated_strings = false) {
        switch (kind) {
            case BINDRV_TYP_INT:
            case BINDRV_TYP_LONG:
                return own(PyLong_FromLongLong(in_.get_long()));
            case BINDRV_TYP_REAL:
                return own(PyFloat_FromDouble(in_.get_real()));
            case BINDRV_TYP_STRING:
                return repeated_strings ? read_shared_string() : read_string();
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
    // Indices of one and two parts (keys of dicts keyed by strings or
    // numbers, and by pairs) are made without the part store.
    nb::object read_index() {
        int kind = next_kind("Unexpected end in index");
        if (kind == BINDRV_TYP_CTRL) return close_index();
        nb::object first = read_scalar(kind, true);
        kind = next_kind("Unexpected end in index");
        if (kind == BINDRV_TYP_CTRL) {
            expect_close_index();
            return first;
        }
        nb::object second = read_scalar(kind, true);
        kind = next_kind("Unexpected end in index");
        if (kind == BINDRV_TYP_CTRL) {
            expect_close_index();
            PyObject *pair = PyTuple_New(2);
            if (!pair) raise_python_error();
            PyTuple_SET_ITEM(pair, 0, first.release().ptr());
            PyTuple_SET_ITEM(pair, 1, second.release().ptr());
            return nb::steal(pair);
        }
        index_parts_.push(std::move(first));
        index_parts_.push(std::move(second));
        do {
            index_parts_.push(read_scalar(kind, true));
            kind = next_kind("Unexpected end in index");
        } while (kind != BINDRV_TYP_CTRL);
        return close_index();
    }

    // The CLOSENDX that ends an index, the next token being a control.
    void expect_close_index() {
        if (in_.get_ctrl() != BINDRV_CTRL_CLOSENDX) raise_runtime_error("Unexpected control in index");
    }

    // The key of the parts stored, at the CLOSENDX that ends them.
    nb::object close_index() {
        expect_close_index();
        return index_parts_.key();
    }

    // After OPENLST OPENNDX: index group* CLOSELST, where
    // group := OPENNDX index | scalar | NONE | SKIP
    // Out of line, so that the reader stays one object in memory that the
    // calls for indices share: inlined into its caller, the compiler keeps
    // the reader's fields in registers and copies them all out and back in
    // around every call.
    //
    // A list of indices none of which is followed by a value is a set of
    // tuples (the members of a compound set): its keys as a `set`. In a
    // list that has values, an index without one stands for nothing.
    [[gnu::noinline]] nb::object read_array() {
        nb::object result = own(PyDict_New());
        nb::object members;  // keys of indices without a value, while no value came
        bool valued = false, pending = true;
        bool tuple_members = false, other_members = false;
        array_key key;
        key.set(read_index());
        // A one-part index is its part itself: such members and tuples in
        // one set make no set the writer (or a model) takes, and the list
        // is refused when it ends as such a set.
        auto note_member = [&] {
            if (!pending || valued) return;
            if (!members) members = own(PySet_New(nullptr));
            (PyTuple_Check(key.get()) ? tuple_members : other_members) = true;
            if (PySet_Add(members.ptr(), key.get()) < 0) raise_python_error();
        };
        for (;;) {
            int kind = next_kind("Unexpected end in array");
            nb::object value;
            if (kind == BINDRV_TYP_CTRL) {
                int32_t code = in_.get_ctrl();
                if (code == BINDRV_CTRL_CLOSELST) {
                    note_member();
                    if (valued || !members) return result;
                    if (tuple_members && other_members) raise_runtime_error("A set mixes tuples and other values");
                    return members;
                }
                if (code == BINDRV_CTRL_OPENNDX) {
                    note_member();
                    key.set(read_index());
                    pending = true;
                    continue;
                }
                valued = true;
                pending = false;
                if (code != BINDRV_CTRL_NONE) {  // SKIP: a position without a value
                    key.advance();
                    continue;
                }
                value = nb::none();
            } else {
                value = read_scalar(kind);
            }
            valued = true;
            pending = false;
            if (PyDict_SetItem(result.ptr(), key.get(), value.ptr()) < 0) raise_python_error();
            key.advance();
        }
    }

    // A STRING token as str: its bytes up to the first NUL, decoded as UTF-8.
    [[gnu::noinline]] nb::object read_string() {
        owned_text held;
        return decode_payload(next_payload(held));
    }

    // As read_string, sharing the str of an equal string read before.
    // Inline in read_index, the one place that reads index strings.
    [[gnu::always_inline]] nb::object read_shared_string() {
        owned_text held;
        return strings_.find_or_add(next_payload(held), decode_payload);
    }

    // The payload of the STRING token next: a buffer's bytes where they
    // are; the token library's copy of them, which `held` keeps while they
    // are used.
    [[gnu::always_inline]] string_payload next_payload(owned_text &held) {
        if constexpr (requires { in_.get_payload(); }) {
            return in_.get_payload();
        } else {
            token_text text = in_.get_text();
            held = std::move(text.owner);
            return string_payload{text.bytes, text.length, text.length};
        }
    }

    // The str of a string token's payload. A short one is scanned for its
    // NUL and for non-ASCII bytes a word at a time and, as ASCII, copied
    // into a new str without a call to memcpy.
    static nb::object decode_payload(string_payload payload) {
        if (payload.length > words::kShortBytes)
            return decode(payload.bytes, words::length_before_nul(payload.bytes, payload.length));
        words::short_words w = words::load_short(payload.bytes, payload.length, payload.readable);
        size_t length = words::nul_position(w, payload.length);
        if (length < payload.length) w = words::keep_first(w, length);
        if (length < 2 || !words::is_ascii(w)) return decode(payload.bytes, length);
        PyObject *result = PyUnicode_New(Py_ssize_t(length), 127);
        if (!result) raise_bad_cast();
        words::copy_short(static_cast<char *>(PyUnicode_DATA(result)), payload.bytes, length);
        return nb::steal(result);
    }

    // `length` bytes of UTF-8 as str; invalid UTF-8 is a failed cast. ASCII
    // of two bytes or more (most strings) is copied into a new ASCII str,
    // which is what the decoder makes of it; the empty string and single
    // characters go through the decoder, which hands out its shared ones.
    static nb::object decode(const char *text, size_t length) {
        if (length >= 2 && words::is_ascii(text, length)) {
            PyObject *result = PyUnicode_New(Py_ssize_t(length), 127);
            if (!result) raise_bad_cast();
            std::memcpy(PyUnicode_1BYTE_DATA(result), text, length);
            return nb::steal(result);
        }
        PyObject *result = PyUnicode_DecodeUTF8(text, Py_ssize_t(length), nullptr);
        if (!result) raise_bad_cast();
        return nb::steal(result);
    }

    Reader in_;
    string_table strings_;
    // The parts of the index being read (indices do not nest), kept for the
    // call so that its spare storage is made once; a failure leaves the
    // parts read so far to its destructor.
    index_parts index_parts_;
};

}  // namespace

PyObject *read_entries(bindrv_ctx *ctx) {
    return python_reader<token_reader>(token_reader(ctx)).read_entries().release().ptr();
}

PyObject *read_entries_in_place(const uint8_t *data, size_t size) {
    return python_reader<buffer_reader>(buffer_reader(data, size)).read_entries().release().ptr();
}

}  // namespace vordapy::binary
