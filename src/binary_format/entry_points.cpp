#include "binary_format/entry_points.h"

#include "base/py_text.h"
#include "binary_format/py_reader.h"
#include "binary_format/py_writer.h"
#include "binary_format/token_io.h"
#include "bindrv/transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace nb = nanobind;

namespace vordapy::binary {

namespace {

// Closes the stream when it goes; the close result is not examined.
class file_owner {
public:
    // Null is accepted, so the result of fopen can be wrapped first and tested through get()
    // afterwards.
    explicit file_owner(std::FILE *file) : file_(file) {}
    ~file_owner() {
        if (file_) std::fclose(file_);
    }
    file_owner(const file_owner &) = delete;
    file_owner &operator=(const file_owner &) = delete;
    std::FILE *get() const { return file_; }

private:
    std::FILE *file_;
};

std::string required_path(nb::handle path, const char *none_message) {
    std::optional<std::string> text = py_str(path.ptr());
    if (!text) throw std::runtime_error(none_message);
    return std::move(*text);
}

// Reads errno, so call it straight after the failed fopen, before another library call can
// overwrite the reason.
std::string open_failure(const char *what, const std::string &path) {
    return std::string(what) + path + " (" + std::strerror(errno) + ")";
}

// Takes over the new reference that the readers return; borrowing here would leak the dict.
nb::dict steal_dict(PyObject *dict) { return nb::steal<nb::dict>(dict); }

}  // namespace

void write_binary(nb::handle path, nb::dict data) {
    std::string file_name = required_path(path, "write_binary: path must not be None");
    // The context is declared after the file so that it is released first.
    file_owner file(std::fopen(file_name.c_str(), "wb"));
    if (!file.get()) throw std::runtime_error(open_failure("Failed to open file for writing: ", file_name));
    context_owner ctx = new_writer_context(file_sink, file.get());
    // Opening with "wb" has already emptied an existing file, so its former contents are gone even
    // if the conversion throws here.
    write_entries(ctx.get(), data.ptr());
}

nb::dict read_binary(nb::handle path) {
    std::string file_name = required_path(path, "read_binary: path must not be None");
    file_owner file(std::fopen(file_name.c_str(), "rb"));
    if (!file.get()) throw std::runtime_error(open_failure("Failed to open file for reading: ", file_name));
    context_owner ctx = new_reader_context(file_source, file.get());
    return steal_dict(read_entries(ctx.get()));
}

nb::bytes to_binary(nb::dict data) {
    byte_vector sink;
    {
        // The context keeps the address of `sink`, so it lives in an inner block and is gone
        // before the bytes are taken out.
        context_owner ctx = new_writer_context(vector_sink, &sink);
        try {
            write_entries(ctx.get(), data.ptr());
        } catch (...) {
            // A sink that ran out of memory surfaces as some other write error, so the flag is
            // checked to report the real cause.
            if (sink.out_of_memory()) throw std::bad_alloc();
            throw;
        }
    }
    PyObject *bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(sink.data()),
                                                Py_ssize_t(sink.size()));
    if (!bytes) throw nb::python_error();
    return nb::steal<nb::bytes>(bytes);
}

nb::dict from_binary(nb::bytes data) {
    // Decoded in place: `data` stays referenced by the caller for the whole
    // call, and a bytes object never changes.
    return steal_dict(read_entries_in_place(reinterpret_cast<const uint8_t *>(PyBytes_AS_STRING(data.ptr())),
                                            size_t(PyBytes_GET_SIZE(data.ptr()))));
}

}  // namespace vordapy::binary
