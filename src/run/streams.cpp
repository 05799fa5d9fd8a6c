// Stream names resolve as follows (first match wins):
//   dotted name, writing   -> LAZY_WRITE: looked up in the module registry at every write
//   dotted name, reading   -> PY_READ on registry[prefix].<rest>
//   plain name             -> the model's symbols, then the module registry
//   plain name, in a run   -> RUN_OUTPUT (stored in the output dict at close)
//                             or RUN_INPUT (served from the input dict)
// A read() may give more bytes than the runtime asked for (a text object
// counts characters): the rest is served before read() is called again.
#include "run/streams.h"

#include "base/errors.h"
#include "base/process_state.h"
#include "base/py_stream.h"
#include "run/driver_support.h"
#include "run/run_context.h"

#include <nanobind/nanobind.h>

#include <cstring>
#include <string>
#include <vector>

namespace nb = nanobind;

namespace vordapy {

namespace {

enum class stream_kind : uint8_t { RUN_INPUT = 0, RUN_OUTPUT = 1, PY_READ = 2, PY_WRITE = 3, LAZY_WRITE = 4 };

struct DriverStream {
    stream_kind kind = stream_kind::RUN_INPUT;
    std::string name;
    nb::object target;
    uint64_t position = 0;
    std::vector<char> buffer;
    // Reading: a bytes object that read() gave beyond what the runtime could
    // take, and how much of it has been served; the rest goes first next time.
    nb::object surplus;
    uint64_t surplus_served = 0;
    // Reading a text stream: through its buffer, or through the text layer
    // itself when that holds data Python has read ahead (see source_of).
    enum class text_read : uint8_t { undecided, buffer, text } text_source = text_read::undecided;
    // Writing to Python objects: keeps a character split between two
    // pieces whole, even when the next piece goes to another object.
    PieceWriter pieces;
};

// Designates no stream: the data-initialisation block of an open in init
// mode, or any stream opened once Python can no longer be called.
char init_handle_storage;
void *const init_handle = &init_handle_storage;

constexpr int kModeWrite = KVAL_OPEN_WRITE;
constexpr int kModeInit = KVAL_OPEN_INIT;

nb::object item_of(PyObject *dict, const char *name) {
    if (!dict) return nb::object();
    PyObject *value = PyDict_GetItemString(dict, name);  // borrowed, never raises
    return value ? nb::borrow(value) : nb::object();
}

// An object of the module registry, or None: "a.b.c" is the attribute "b.c"
// of the entry "a".
nb::object lookup_registry(const std::string &name) {
    PyObject *registry = global_symbols();
    if (!registry) return nb::none();
    size_t dot = name.find('.');
    if (dot == std::string::npos) {
        nb::object entry = item_of(registry, name.c_str());
        return entry.is_valid() ? entry : nb::none();
    }
    nb::object entry = item_of(registry, name.substr(0, dot).c_str());
    if (!entry.is_valid() || entry.is_none()) return nb::none();
    std::string attribute = name.substr(dot + 1);
    PyObject *value = nullptr;
    if (PyObject_GetOptionalAttrString(entry.ptr(), attribute.c_str(), &value) < 0) raise_python_error();
    return value ? nb::steal(value) : nb::none();
}

// The object stored under `name` in the run's symbols (possibly None), or
// nothing when there is no run or no such key.
nb::object lookup_run_symbols(KVALexecctx *context, const std::string &name) {
    RunContext *run = run_of(context);
    if (!run) return nb::object();
    return item_of(run->symbols.ptr(), name.c_str());
}

void *new_stream(stream_kind kind, const std::string &name, nb::object target = nb::object()) {
    auto *stream = new DriverStream();
    stream->kind = kind;
    stream->name = name;
    stream->target = std::move(target);
    return stream;
}

void *open_by_name(KVALexecctx *context, const std::string &name, bool writing) {
    if (name.find('.') != std::string::npos) {
        if (writing) return new_stream(stream_kind::LAZY_WRITE, name);
        nb::object found = lookup_registry(name);
        if (!found.is_none()) return new_stream(stream_kind::PY_READ, name, found);
        report_to_runtime(context, "vordapy: input stream not found: " + name);
        return nullptr;
    }
    stream_kind python_kind = writing ? stream_kind::PY_WRITE : stream_kind::PY_READ;
    nb::object found = lookup_run_symbols(context, name);
    if (found.is_valid() && !found.is_none()) return new_stream(python_kind, name, found);
    found = lookup_registry(name);
    if (!found.is_none()) return new_stream(python_kind, name, found);
    if (RunContext *run = run_of(context)) {
        if (writing) return new_stream(stream_kind::RUN_OUTPUT, name);
        return new_stream(stream_kind::RUN_INPUT, name, item_of(run->input.ptr(), name.c_str()));
    }
    report_to_runtime(context, "vordapy: stream not found in registry and no run context");
    return nullptr;
}

// Copies the bytes of a `bytes` object from `offset` on, at most
// `max_length` of them, and moves `offset` past them.
int copy_next(PyObject *bytes, uint64_t &offset, void *destination, unsigned int max_length) {
    uint64_t size = uint64_t(PyBytes_GET_SIZE(bytes));
    if (offset >= size) return 0;
    uint64_t count = size - offset < max_length ? size - offset : max_length;
    std::memcpy(destination, PyBytes_AS_STRING(bytes) + offset, size_t(count));
    offset += count;
    return int(count);
}

// Hands the runtime the start of what read() gave (bytes, or anything else
// for the end of data); what does not fit waits in the stream's surplus.
int hand_over(DriverStream &stream, nb::object data, void *destination, unsigned int max_length) {
    if (!data.is_valid() || !PyBytes_Check(data.ptr())) return 0;
    uint64_t served = 0;
    int count = copy_next(data.ptr(), served, destination, max_length);
    if (served < uint64_t(PyBytes_GET_SIZE(data.ptr()))) {
        stream.surplus = std::move(data);
        stream.surplus_served = served;
    }
    return count;
}

int serve_surplus(DriverStream &stream, void *destination, unsigned int max_length) {
    int count = copy_next(stream.surplus.ptr(), stream.surplus_served, destination, max_length);
    if (stream.surplus_served >= uint64_t(PyBytes_GET_SIZE(stream.surplus.ptr()))) stream.surplus.reset();
    return count;
}

// Whether the text layer of an io text stream holds nothing that its
// buffer has already given it: then both stand at the same place. A text
// stream Python has read from (f.readline()) has drained the buffer into
// its own; one whose place cannot be told (a pipe, a terminal) may have.
bool text_layer_is_empty(nb::handle stream) {
    try {
        nb::object text_place = stream.attr("tell")();
        nb::object buffer_place = stream.attr("buffer").attr("tell")();
        return text_place.equal(buffer_place);
    } catch (...) {
        PyErr_Clear();
        return false;
    }
}

bool is_io_text_stream(nb::handle stream) {
    nb::object io = nb::module_::import_("io");
    int is_text = PyObject_IsInstance(stream.ptr(), io.attr("TextIOBase").ptr());
    if (is_text < 0) raise_python_error();
    return is_text == 1;
}

// What to call read() on: a text stream (with an attribute "buffer") is
// read as bytes from its buffer, unless it is an io text stream whose text
// layer may hold data; then through that layer, so that the model goes on
// exactly where Python stopped. Decided at the first read of a stream.
nb::object source_of(DriverStream &stream, nb::handle object) {
    using text_read = DriverStream::text_read;
    if (!nb::hasattr(object, "buffer")) return nb::borrow(object);
    if (stream.text_source == text_read::undecided)
        stream.text_source =
            is_io_text_stream(object) && !text_layer_is_empty(object) ? text_read::text : text_read::buffer;
    return stream.text_source == text_read::text ? nb::borrow(object) : object.attr("buffer");
}

// The result of a Python object's read() as bytes (a str encoded as UTF-8;
// anything else, None included, is the end of data and gives nothing), or
// false with `failure`.
bool read_python_stream(DriverStream &stream_record, unsigned int max_length, nb::object &data,
                        stream_failure &failure) {
    PyObject *object = stream_record.target.ptr();
    if (!object || object == Py_None) {
        failure.text = "stream is None";
        return false;
    }
    try {
        nb::handle stream(object);
        nb::object source = source_of(stream_record, stream);
        data = source.attr("read")(max_length);
        if (PyUnicode_Check(data.ptr())) {
            data = data.attr("encode")("utf-8");
            if (!PyBytes_Check(data.ptr())) raise_bad_cast();
        }
        return true;
    } catch (...) {
        failure.exception = current_base_exception();
        failure.text = current_exception_text("unknown exception");
        return false;
    }
}

int read_run_input(DriverStream &stream, void *destination, unsigned int max_length) {
    PyObject *target = stream.target.ptr();
    if (!target || target == Py_None) return 0;
    if (PyBytes_Check(target)) return copy_next(target, stream.position, destination, max_length);
    nb::object data = stream.target.attr("read")(max_length);
    if (data.is_none()) return 0;
    if (!PyBytes_Check(data.ptr())) raise_bad_cast();
    return hand_over(stream, std::move(data), destination, max_length);
}

int write_python(KVALexecctx *context, DriverStream &stream, PyObject *target, const void *source,
                 unsigned int length) {
    if (auto failure = stream.pieces.write(target, static_cast<const char *>(source), length)) {
        if (keep_for_caller(context, std::move(failure->exception))) return int(length);
        report_to_runtime(context, failure->text);
        return -1;
    }
    return int(length);
}

// Writes the bytes of a character that the last piece left unfinished
// (U+FFFD on a text stream); false after reporting a failure.
bool write_unfinished_character(KVALexecctx *context, DriverStream &stream, PyObject *target) {
    if (auto failure = stream.pieces.finish(target)) {
        if (keep_for_caller(context, std::move(failure->exception))) return true;
        report_to_runtime(context, failure->text);
        return false;
    }
    return true;
}

// The object a lazy stream writes to now, or None (reported).
nb::object lazy_target(KVALexecctx *context, const DriverStream &stream) {
    nb::object target = lookup_registry(stream.name);
    if (target.is_none()) report_to_runtime(context, "vordapy: lazy stream not available");
    return target;
}

}  // namespace

void *driver_open(KVALexecctx *context, int *mode, const char *name) noexcept {
    if (!python_alive()) {
        stop_run_without_python(context);
        return init_handle;
    }
    gil_hold gil;
    if (!mode) return nullptr;
    bool writing = (*mode & kModeWrite) != 0;
    if (name && *name) {
        try {
            return open_by_name(context, name, writing);
        } catch (...) {
            if (!keep_current_for_caller(context))
                report_to_runtime(context, "vordapy: " + current_exception_text("open failed (unknown exception)"));
            return nullptr;
        }
    }
    if (*mode & kModeInit) {
        if (run_of(context)) {
            *mode &= ~kModeInit;  // the driver handles the block itself
            return init_handle;
        }
        report_to_runtime(context, "vordapy: init mode requires active run context");
        return nullptr;
    }
    report_to_runtime(context, "vordapy: fopen requires a stream name");
    return nullptr;
}

int driver_read(KVALexecctx *context, void *handle, void *destination, unsigned int max_length) noexcept {
    if (!handle || handle == init_handle) return 0;
    if (!python_alive()) {
        stop_run_without_python(context);
        return 0;
    }
    gil_hold gil;
    if (run_abandoned(context)) return 0;
    auto &stream = *static_cast<DriverStream *>(handle);
    try {
        if (stream.kind != stream_kind::PY_READ && stream.kind != stream_kind::RUN_INPUT) return -1;
        if (stream.surplus.is_valid()) return serve_surplus(stream, destination, max_length);
        if (stream.kind == stream_kind::RUN_INPUT) return read_run_input(stream, destination, max_length);
        nb::object data;
        stream_failure failure;
        if (!read_python_stream(stream, max_length, data, failure)) {
            if (keep_for_caller(context, std::move(failure.exception))) return 0;
            report_to_runtime(context, failure.text);
            return -1;
        }
        return hand_over(stream, std::move(data), destination, max_length);
    } catch (...) {
        if (keep_current_for_caller(context)) return 0;
        report_to_runtime(context, current_exception_text("vordapy: read error (unknown exception)"));
        return -1;
    }
}

int driver_write(KVALexecctx *context, void *handle, const void *source, unsigned int length) noexcept {
    if (!handle || handle == init_handle || length == 0) return int(length);
    if (!python_alive()) {
        stop_run_without_python(context);
        return int(length);
    }
    gil_hold gil;
    if (run_abandoned(context)) return int(length);
    auto &stream = *static_cast<DriverStream *>(handle);
    try {
        switch (stream.kind) {
            case stream_kind::RUN_OUTPUT: {
                const char *bytes = static_cast<const char *>(source);
                stream.buffer.insert(stream.buffer.end(), bytes, bytes + length);
                return int(length);
            }
            case stream_kind::PY_WRITE:
                return write_python(context, stream, stream.target.ptr(), source, length);
            case stream_kind::LAZY_WRITE: {
                nb::object target = lazy_target(context, stream);
                if (target.is_none()) return -1;
                return write_python(context, stream, target.ptr(), source, length);
            }
            default:
                return -1;
        }
    } catch (...) {
        if (keep_current_for_caller(context)) return int(length);
        report_to_runtime(context, current_exception_text("vordapy: write error (unknown exception)"));
        return -1;
    }
}

int driver_close(KVALexecctx *context, void *handle) noexcept {
    if (!handle || handle == init_handle) return 0;
    auto *stream = static_cast<DriverStream *>(handle);
    if (!python_alive()) {
        // The interpreter is gone: its objects can no longer be released.
        stream->target.release();
        stream->surplus.release();
        delete stream;
        return 0;
    }
    gil_hold gil;
    int result = 0;
    try {
        if (run_abandoned(context)) {
            // Nothing is flushed or stored: the run's output is dropped.
        } else if (stream->kind == stream_kind::RUN_OUTPUT) {
            RunContext *run = run_of(context);
            if (!stream->buffer.empty() && run) {
                nb::object key = nb::steal(PyUnicode_DecodeUTF8(stream->name.data(), Py_ssize_t(stream->name.size()),
                                                                 nullptr));
                if (!key.is_valid()) raise_python_error();
                nb::object data =
                    nb::steal(PyBytes_FromStringAndSize(stream->buffer.data(), Py_ssize_t(stream->buffer.size())));
                if (!data.is_valid()) raise_python_error();
                if (PyDict_SetItem(run->output.ptr(), key.ptr(), data.ptr()) < 0) raise_python_error();
            }
        } else if (stream->kind == stream_kind::PY_WRITE) {
            if (!write_unfinished_character(context, *stream, stream->target.ptr())) result = -1;
            if (nb::hasattr(stream->target, "flush")) stream->target.attr("flush")();
        } else if (stream->kind == stream_kind::LAZY_WRITE && stream->pieces.holds_bytes()) {
            nb::object target = lazy_target(context, *stream);
            if (target.is_none() || !write_unfinished_character(context, *stream, target.ptr())) result = -1;
        }
    } catch (...) {
        if (!keep_current_for_caller(context)) {
            report_to_runtime(context, current_exception_text("vordapy: flush failed (unknown exception)"));
            result = -1;
        }
    }
    delete stream;
    return result;
}

}  // namespace vordapy
