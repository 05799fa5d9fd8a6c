// The streams of a running model: process streams, files (relative to the
// default working directory), "mem:" blocks and "DRIVER:name" streams of
// registered extensions. Output is gathered in a buffer and handed to the
// target in pieces of at most kPiece bytes: when the buffer is full, at
// every line end for line-buffered streams, and when the stream closes.
// Every failure is thrown as the model's I/O error.
#pragma once

#include "kval.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kval::exec {

class Stream {
public:
    static constexpr size_t kPiece = 4096;

    Stream(std::string name, bool writing, bool line_buffered)
        : name_(std::move(name)), writing_(writing), linbuf_(line_buffered) {}
    virtual ~Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    const std::string &name() const { return name_; }
    bool writing() const { return writing_; }
    bool closed() const { return closed_; }

    void write(std::string_view bytes);
    void end_line();
    void flush();
    // Reading: the next byte (-1 at the end of the data) and a look at it.
    int get();
    int peek();
    // Flushes and closes; a stream is closed once, later calls do nothing.
    void close();
    // Closes without reporting failures.
    void close_quietly() noexcept;
    // Drops the output not handed over yet.
    void discard() { out_.clear(); }

protected:
    virtual void put(const char *data, size_t n) = 0;
    virtual size_t fetch(char *data, size_t max) = 0;  // 0 at the end
    virtual void finish() = 0;

private:
    void need_open() const;
    std::string name_;
    bool writing_, linbuf_;
    bool closed_ = false;
    bool at_end_ = false;
    std::string out_;
    std::string in_;
    size_t in_pos_ = 0;
};

// Mode of an open: "r", "w" or "a".
enum class OpenMode { Read, Write, Append };

// Opens a stream by name for a run (ctx: its execution context). Line
// buffering applies to written streams. Throws the I/O error on failure.
std::unique_ptr<Stream> open_stream(KVALexecctx *ctx, const std::string &name, OpenMode mode, bool line_buffered);
// A stream over a handle a driver has opened already (a data block that
// the driver leaves to the runtime); the stream closes the handle.
std::unique_ptr<Stream> adopt_driver_stream(KVALexecctx *ctx, const std::string &name, const std::string &driver,
                                            void *handle, bool writing);
// One of the process's standard streams (0 in, 1 out, 2 err).
std::unique_ptr<Stream> process_stream(int which, bool line_buffered);

// Splits "NAME:rest" when NAME is a registered driver; false otherwise.
bool split_driver_name(const std::string &name, std::string &driver, std::string &rest);

}  // namespace kval::exec
