// The streams of a running model: process streams, files (relative to the
// default working directory), "mem:" blocks and "DRIVER:name" streams of
// registered extensions. Output is gathered in a buffer and handed to the
// target in pieces of at most kPiece bytes: when the buffer is full, at
// every line end for line-buffered streams, and when the stream closes.
// Every failure is thrown as the model's I/O error.
//
// A stream of a run is watched by the run's control: between two pieces it
// reads or hands over, and while it waits for input, a stop or terminate
// request ends the run, however long the data goes on.
#pragma once

#include "kval.h"
#include "runtime/run_control.h"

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

    // The run whose stop and terminate requests end long reads and writes
    // (none: the stream is never interrupted).
    void watch(const RunControl *control) { control_ = control; }

    void write(std::string_view bytes);
    void end_line();
    // Hands over everything written; a stop request does not cut it short.
    void flush();
    // Reading: the next byte (-1 at the end of the data), a look at it, and
    // a look `ahead` bytes further on.
    int get() {
        int c = peek();
        if (c >= 0) ++in_pos_;
        return c;
    }
    int peek() { return in_pos_ < in_.size() ? static_cast<unsigned char>(in_[in_pos_]) : peek_at(0); }
    int peek_at(size_t ahead);
    // Appends the bytes before the next `delimiter` (or the end of the
    // data) to `out`, leaving the delimiter unread; false, with `limit`
    // bytes in `out`, when `out` would grow beyond `limit` bytes.
    bool read_until(char delimiter, size_t limit, std::string &out);
    // The same, up to the next of any of the `delimiters`.
    bool read_until_any(std::string_view delimiters, size_t limit, std::string &out);
    // Reads past the bytes before the next `delimiter`, keeping none.
    void skip_until(char delimiter);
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

    // Ends the run when it has been asked to stop or terminate.
    void stop_if_asked() const {
        if (control_ && control_->interrupt() != kNone) fail_stopped();
    }
    // Reads from a descriptor that may block (a pipe, a terminal, a
    // device), waiting in short slices so that a stop request ends the
    // wait; -1 with errno on failure.
    long read_descriptor(int fd, char *data, size_t max) const;

private:
    [[noreturn]] static void fail_stopped();
    void need_open() const;
    // Appends a piece of input after the unread bytes; false at the end.
    bool fill_more();
    // Appends the unread bytes before the first one `ends_at` finds (a
    // position in the buffer, or null) to `out`, within `limit`.
    template <class Find>
    bool read_until_found(size_t limit, std::string &out, Find ends_at);
    void hand_over(const std::string &pending, bool stoppable);
    const RunControl *control_ = nullptr;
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
