// Binary token stream -> Python objects: a recursive-descent reader of the
// grammar in stream_grammar.h with one token of lookahead (the context's
// pending header); each parse function names the rule it reads.
#include "binary_format/py_reader.h"

#include "binary_format/buffer_reader.h"
#include "binary_format/byte_words.h"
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

// The str objects of the index strings read in one call, one per distinct
// value, held to the end of the call. Streams repeat the same names and
// index parts over and over (every key of a table names its row), so each
// is decoded once and shared; strings are immutable, so sharing them changes
// nothing for the caller. Nothing is evicted.
//
// The first kAlwaysShared strings are always added. Beyond them a new string
// is added only while sharing pays, that is while at least one lookup in
// kPaysOff finds its string: a stream of distinct strings then stops growing
// a table that every later lookup would miss in memory (a cache miss per
// string), while a table that is read again and again keeps growing.
//
// Open addressing with the slots' 32-bit hashes in an array of their own:
// a string not yet in the table (every one of a stream of distinct strings)
// is found absent by reading that compact array alone, which for 300,000
// strings is 2 MB rather than the 8 MB of whole slots.
class string_table {
public:
    string_table() = default;
    ~string_table() {
        for (PyObject *text : texts_) Py_XDECREF(text);
    }
    string_table(const string_table &) = delete;
    string_table &operator=(const string_table &) = delete;

    // The str of the UTF-8 `bytes`: the one made before for equal bytes, or
    // the one `make` returns (a new reference). A new reference either way.
    template <typename Make>
    nb::object find_or_add(const char *bytes, size_t length, Make make) {
        if (hashes_.empty()) resize(kInitialSlots);
        uint32_t hash = hash_of(bytes, length);
        size_t mask = hashes_.size() - 1, at = hash & mask;
        for (; hashes_[at] != kFree; at = (at + 1) & mask) {
            if (hashes_[at] == hash && holds(texts_[at], bytes, length)) {
                ++found_;
                return nb::borrow(texts_[at]);
            }
        }
        nb::object text = make();
        ++missed_;
        if (used_ >= kAlwaysShared && found_ * kPaysOff < missed_) return text;
        hashes_[at] = hash;
        texts_[at] = Py_NewRef(text.ptr());
        if (++used_ * 4 > hashes_.size() * 3) resize(hashes_.size() * 2);
        return text;
    }

private:
    static constexpr size_t kInitialSlots = 64;  // a power of two
    static constexpr uint32_t kFree = 0;        // no string hashes to it (see hash_of)
    static constexpr size_t kAlwaysShared = 4096;
    static constexpr size_t kPaysOff = 8;

    // True when the str `text` has exactly these UTF-8 bytes. An ASCII str
    // (nearly every index string) holds its bytes right behind its header.
    static bool holds(PyObject *text, const char *bytes, size_t length) {
        if (PyUnicode_IS_COMPACT_ASCII(text))
            return size_t(PyUnicode_GET_LENGTH(text)) == length &&
                   words::same_bytes(reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(text)), bytes, length);
        Py_ssize_t size = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(text, &size);  // cached in the str
        if (!utf8) raise_bad_cast();
        return size_t(size) == length && words::same_bytes(utf8, bytes, length);
    }

    // Every 8-byte word (the last one zero-filled) through a full 64-bit
    // mix, so that strings differing in any byte spread over all slots.
    static uint32_t hash_of(const char *bytes, size_t length) {
        uint64_t h = length;
        for (; length >= 8; bytes += 8, length -= 8) h = mix(h ^ words::word_at(bytes));
        uint32_t folded = uint32_t(mix(h ^ words::tail_word(bytes, length)) >> 32);
        return folded == kFree ? 1 : folded;
    }

    static uint64_t mix(uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }

    // Rehashes into `slots` slots (a power of two). The strings keep their
    // references; only their places move.
    void resize(size_t slots) {
        std::vector<uint32_t> hashes(slots, kFree);
        std::vector<PyObject *> texts(slots, nullptr);
        size_t mask = slots - 1;
        for (size_t i = 0; i < hashes_.size(); ++i) {
            if (hashes_[i] == kFree) continue;
            size_t at = hashes_[i] & mask;
            while (hashes[at] != kFree) at = (at + 1) & mask;
            hashes[at] = hashes_[i];
            texts[at] = texts_[i];
        }
        hashes_.swap(hashes);
        texts_.swap(texts);
    }

    std::vector<uint32_t> hashes_;
    std::vector<PyObject *> texts_;  // owned where the hash is not kFree
    size_t used_ = 0;
    size_t found_ = 0, missed_ = 0;  // lookups that found their string, and that did not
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
            auto name_bytes = in_.get_text();
            nb::object value = read_value();
            nb::object name = decode(name_bytes.bytes, name_bytes.length);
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
    // The first part is read apart: an index of one part (a key of a dict
    // keyed by strings or numbers) is returned without the part store.
    nb::object read_index() {
        int kind = next_kind("Unexpected end in index");
        if (kind != BINDRV_TYP_CTRL) {
            nb::object first = read_scalar(kind, true);
            kind = next_kind("Unexpected end in index");
            if (kind == BINDRV_TYP_CTRL) {
                if (in_.get_ctrl() != BINDRV_CTRL_CLOSENDX) raise_runtime_error("Unexpected control in index");
                return first;
            }
            index_parts_.push(std::move(first));
        }
        for (;;) {
            if (kind == BINDRV_TYP_CTRL) {
                if (in_.get_ctrl() != BINDRV_CTRL_CLOSENDX) raise_runtime_error("Unexpected control in index");
                return index_parts_.key();
            }
            index_parts_.push(read_scalar(kind, true));
            kind = next_kind("Unexpected end in index");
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
    [[gnu::noinline]] nb::object read_string() {
        auto text = in_.get_text();
        return decode(text.bytes, text.length);
    }

    // As read_string, sharing the str of an equal string read before.
    [[gnu::noinline]] nb::object read_shared_string() {
        auto text = in_.get_text();
        return strings_.find_or_add(text.bytes, text.length, [&] { return decode(text.bytes, text.length); });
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
