#include "exec/exec_streams.h"

#include "exec/exec_errors.h"
#include "runtime/extensions.h"
#include "runtime/fileio.h"
#include "runtime/memblk.h"
#include "runtime/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace kval::exec {

// ---- buffering ------------------------------------------------------------

namespace {
// How long a read waits for input at a time before it looks for a stop
// request again.
constexpr int kInputWaitMs = 10;
}  // namespace

void Stream::fail_stopped() { fail(KVAL_RT_STOP, ""); }

void Stream::need_open() const {
    if (closed_) fail_error("stream '" + name_ + "' is closed");
}

void Stream::write(std::string_view bytes) {
    need_open();
    if (!writing_) fail_io("stream '" + name_ + "' is open for reading, not writing");
    out_.append(bytes);
    std::string pending;
    // A line end anywhere hands over the whole buffer, so after "a\nb" the "b" goes out too.
    if (linbuf_ && bytes.find('\n') != std::string_view::npos) {
        pending.swap(out_);
        hand_over(pending, true);
    } else if (out_.size() >= kPiece) {
        // Full pieces go now; the rest waits for more.
        size_t full = out_.size() - out_.size() % kPiece;
        // With 10000 bytes gathered, full is 8192 and the remaining 1808 wait here. They return to
        // out_ only if the hand-over succeeds; when it throws they are dropped with the rest.
        std::string rest = out_.substr(full);
        out_.resize(full);
        pending.swap(out_);
        hand_over(pending, true);
        out_ = std::move(rest);
    }
}

void Stream::end_line() { write("\n"); }

void Stream::flush() {
    if (closed_ || !writing_ || out_.empty()) return;
    std::string pending;
    // Emptying out_ before the hand-over means that bytes which failed halfway are not sent again
    // by a later flush or close.
    pending.swap(out_);
    hand_over(pending, false);
}

// A stop request between two pieces of a long write drops the pieces not
// handed over yet: the run ends inside that write.
void Stream::hand_over(const std::string &pending, bool stoppable) {
    // 10000 bytes go as 4096, 4096 and 1808, with a stop check before the second and third piece.
    // The first piece goes unchecked, so output that fits one piece is never cut short.
    for (size_t at = 0; at < pending.size(); at += kPiece) {
        if (stoppable && at > 0) stop_if_asked();
        put(pending.data() + at, std::min(kPiece, pending.size() - at));
    }
}

bool Stream::fill_more() {
    need_open();
    if (writing_) fail_io("stream '" + name_ + "' is open for writing, not reading");
    if (at_end_) return false;
    stop_if_asked();
    // Dropping the consumed bytes first keeps the buffer at the unread bytes plus one piece. It
    // also moves the data, so callers must take pointers and positions afresh after this call.
    in_.erase(0, in_pos_);
    in_pos_ = 0;
    size_t kept = in_.size();
    in_.resize(kept + kPiece);
    size_t n = fetch(in_.data() + kept, kPiece);
    // Trims the space to what arrived; the min keeps a count above kPiece from extending the
    // buffer past the fetched piece.
    in_.resize(kept + std::min(n, kPiece));
    // The end is remembered, so a terminal or pipe is not asked for more after it has once
    // reported the end.
    if (n == 0) at_end_ = true;
    return n > 0;
}

int Stream::peek_at(size_t ahead) {
    // One fill may bring fewer bytes than needed, hence the loop: looking 5000 bytes ahead in an
    // empty buffer takes at least two.
    while (in_pos_ + ahead >= in_.size())
        if (!fill_more()) return -1;
    // The cast keeps byte 0xFF at 255, distinct from the -1 that marks the end.
    return static_cast<unsigned char>(in_[in_pos_ + ahead]);
}

// True means a delimiter was found or the data ended; the caller tells them apart by peeking. The
// limit counts what `out` already held: with limit 5, 3 bytes in `out` and the delimiter 4 bytes
// on, 2 bytes are taken, the others stay unread and the result is false. Reaching the limit
// exactly still succeeds.
template <class Find>
bool Stream::read_until_found(size_t limit, std::string &out, Find ends_at) {
    for (;;) {
        if (in_pos_ == in_.size() && !fill_more()) return true;
        const char *from = in_.data() + in_pos_;
        size_t left = in_.size() - in_pos_;
        const char *found = ends_at(from, left);
        size_t n = found ? size_t(found - from) : left;
        if (out.size() + n > limit) {
            // The min makes room 0 when `out` came in longer than the limit, where a plain
            // subtraction would wrap around.
            size_t room = limit - std::min(limit, out.size());
            out.append(from, room);
            in_pos_ += room;
            return false;
        }
        out.append(from, n);
        in_pos_ += n;
        if (found) return true;
    }
}

bool Stream::read_until(char delimiter, size_t limit, std::string &out) {
    return read_until_found(limit, out, [&](const char *from, size_t n) {
        return static_cast<const char *>(std::memchr(from, delimiter, n));
    });
}

bool Stream::read_until_any(std::string_view delimiters, size_t limit, std::string &out) {
    return read_until_found(limit, out, [&](const char *from, size_t n) -> const char * {
        const char *end = from + n;
        const char *found = std::find_first_of(from, end, delimiters.begin(), delimiters.end());
        // find_first_of reports "none" as the end position, but the shared loop expects null, as
        // memchr gives.
        return found == end ? nullptr : found;
    });
}

void Stream::skip_until(char delimiter) {
    for (;;) {
        if (in_pos_ == in_.size() && !fill_more()) return;
        const char *from = in_.data() + in_pos_;
        size_t left = in_.size() - in_pos_;
        const void *found = std::memchr(from, delimiter, left);
        if (found) {
            in_pos_ += size_t(static_cast<const char *>(found) - from);
            return;
        }
        // The whole piece counts as read, so the next pass refills and a line of any length needs
        // no growing memory.
        in_pos_ = in_.size();
    }
}

long Stream::read_descriptor(int fd, char *data, size_t max) const {
    for (;;) {
        // Checked before every wait, so a request is noticed between slices even when no data ever
        // comes.
        stop_if_asked();
        if (!wait_readable(fd, kInputWaitMs)) continue;
        ssize_t n = ::read(fd, data, max);
        if (n >= 0) return long(n);
        // An interrupted call or a descriptor with nothing ready is tried again; for other errors
        // errno is left for the caller's message.
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

void Stream::close() {
    if (closed_) return;
    in_.clear();
    in_pos_ = 0;
    // The flush must come before closed_ is set, because flush does nothing on a closed stream. If
    // it fails, the target is still released and the first error is the one reported.
    try {
        flush();
    } catch (...) {
        closed_ = true;
        close_quietly();
        throw;
    }
    // Set before finish, so that a close that fails there is not repeated by a later call.
    closed_ = true;
    finish();
}

// Unlike close, this drops the pending output, but finish still runs: the target is released, and
// a written memory block is stored with the pieces it had received.
void Stream::close_quietly() noexcept {
    closed_ = true;
    in_.clear();
    in_pos_ = 0;
    try {
        out_.clear();
        finish();
    } catch (...) {
    }
}

namespace {

// ---- the process's standard streams --------------------------------------

class ProcessStream final : public Stream {
public:
    ProcessStream(int fd, bool linbuf)
        : Stream(fd == 0 ? "stdin" : fd == 1 ? "stdout" : "stderr", fd != 0, linbuf), fd_(fd) {}

protected:
    void put(const char *data, size_t n) override {
        // Shares the C library's buffers with the rest of the process.
        FILE *f = fd_ == 1 ? stdout : stderr;
        // Flushing each piece keeps it in order with other C library output and brings a write
        // error out at once.
        if (std::fwrite(data, 1, n, f) != n || std::fflush(f) != 0) fail_io("cannot write to " + name());
    }
    size_t fetch(char *data, size_t max) override {
        long n = read_descriptor(0, data, max);
        if (n < 0) fail_io("cannot read from stdin: " + std::string(std::strerror(errno)));
        return size_t(n);
    }
    // The standard streams belong to the process and stay open when the model's stream closes.
    void finish() override {}

private:
    int fd_;
};

// ---- files -------------------------------------------------------------------

class FileStream final : public Stream {
public:
    FileStream(const std::string &name, OpenMode mode, bool linbuf)
        : Stream(name, mode != OpenMode::Read, linbuf) {
        std::string path = settings::resolve_path(name);
        const char *how = mode == OpenMode::Read ? "rb" : mode == OpenMode::Write ? "wb" : "ab";
        f_ = std::fopen(path.c_str(), how);
        if (!f_) fail_io("cannot open '" + name + "': " + std::strerror(errno));
    }
    // Covers a stream that is dropped unclosed; after finish f_ is null and nothing is closed
    // twice.
    ~FileStream() override {
        if (f_) std::fclose(f_);
    }

protected:
    void put(const char *data, size_t n) override {
        if (std::fwrite(data, 1, n, f_) != n) fail_io("cannot write to '" + name() + "': " + std::strerror(errno));
    }
    // Reads go to the descriptor itself (the stream buffers them), so
    // that a device or a pipe without data cannot hold off a stop request.
    size_t fetch(char *data, size_t max) override {
        long n = read_descriptor(::fileno(f_), data, max);
        if (n < 0) fail_io("cannot read from '" + name() + "': " + std::strerror(errno));
        return size_t(n);
    }
    void finish() override {
        FILE *f = f_;
        f_ = nullptr;
        // fwrite may leave bytes in the C library's buffer, so a full disk can first show up here.
        if (f && std::fclose(f) != 0) fail_io("cannot write to '" + name() + "': " + std::strerror(errno));
    }

private:
    FILE *f_ = nullptr;
};

// ---- "mem:" blocks -------------------------------------------------------------
// "mem:&0x<record>" is a memory-block record the runtime handed out (looked
// up by its address in the registry, never followed as a pointer; its block is
// replaced when a written stream closes); any other "mem:NAME" is a block
// kept by the runtime for the whole process, so that one run can leave data
// for another.

struct NamedBlocks {
    std::mutex mu;
    std::map<std::string, std::vector<uint8_t>> blocks;
};
NamedBlocks &named_blocks() {
    static NamedBlocks *b = new NamedBlocks;  // never destroyed: see ModelStore::the
    return *b;
}

class MemStream final : public Stream {
public:
    MemStream(const std::string &name, OpenMode mode, bool linbuf)
        : Stream(name, mode != OpenMode::Read, linbuf), record_(memblk::parse_record_name(name)) {
        if (name.rfind("mem:&", 0) == 0 && !record_) fail_io("'" + name + "' is not a memory-block name");
        if (record_ && !memblk::is_live(record_)) fail_io(memblk::no_block_message(record_));
        if (mode == OpenMode::Write) return;
        bool found;
        if (record_) {
            found = memblk::fetch(record_, data_);
        } else {
            NamedBlocks &b = named_blocks();
            std::lock_guard lock(b.mu);
            auto it = b.blocks.find(name);
            found = it != b.blocks.end();
            if (found) data_ = it->second;
        }
        if (!found && mode == OpenMode::Read) fail_io("no memory block '" + name + "'");
    }

protected:
    void put(const char *data, size_t n) override { data_.insert(data_.end(), data, data + n); }
    size_t fetch(char *data, size_t max) override {
        size_t n = std::min(max, data_.size() - pos_);
        if (n == 0) return 0;  // an empty block's data() may be null
        std::memcpy(data, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    void finish() override {
        // A reader must not store its copy back, as that could overwrite newer data.
        if (!writing()) return;
        if (record_) {
            // A record freed while the stream was open takes nothing.
            memblk::store(record_, data_);
            return;
        }
        NamedBlocks &b = named_blocks();
        std::lock_guard lock(b.mu);
        b.blocks[name()] = data_;
    }

private:
    uintptr_t record_;  // a key into the registry of memory blocks, never dereferenced
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

// ---- driver streams -------------------------------------------------------------

class DriverStream final : public Stream {
public:
    DriverStream(KVALexecctx *ctx, const std::string &name, const extensions::Driver &d, const std::string &rest,
                 OpenMode mode, bool linbuf)
        : Stream(name, mode != OpenMode::Read, linbuf), ctx_(ctx), d_(d) {
        if (!d_.open) fail_io("driver '" + d_.name + "' cannot open streams");
        if (writing() && !d_.write) fail_io("driver '" + d_.name + "' cannot write");
        if (!writing() && !d_.read) fail_io("driver '" + d_.name + "' cannot read");
        int word = mode == OpenMode::Read    ? KVAL_OPEN_READ
                   : mode == OpenMode::Write ? KVAL_OPEN_WRITE
                                             : KVAL_OPEN_WRITE | KVAL_OPEN_APPEND;
        handle_ = d_.open(ctx_, &word, rest.c_str());
        if (!handle_) fail_io("cannot open '" + name + "'");
    }
    DriverStream(KVALexecctx *ctx, const std::string &name, const extensions::Driver &d, void *handle, bool writing)
        : Stream(name, writing, false), ctx_(ctx), d_(d), handle_(handle) {
        if (writing ? !d_.write : !d_.read) {
            // A constructor that throws gets no destructor call, so the handle already taken over
            // is closed here first.
            close_quietly();
            fail_io("driver '" + d_.name + "' cannot " + (writing ? "write" : "read"));
        }
    }
    ~DriverStream() override {
        if (handle_ && d_.close) d_.close(ctx_, handle_);
    }

protected:
    void put(const char *data, size_t n) override {
        while (n > 0) {
            int done = d_.write(ctx_, handle_, data, unsigned(n));
            // Drivers may take part of the data, and the loop offers the rest: 1000 of 4096 leaves
            // 3096. Zero counts as failure, since it would otherwise loop forever.
            if (done <= 0) fail_io("cannot write to '" + name() + "'");
            size_t d = std::min(n, size_t(done));
            data += d;
            n -= d;
        }
    }
    size_t fetch(char *data, size_t max) override {
        int n = d_.read(ctx_, handle_, data, unsigned(max));
        // Tested before the conversion to size_t, which would turn a negative result into a huge
        // count.
        if (n < 0) fail_io("cannot read from '" + name() + "'");
        return std::min(size_t(n), max);
    }
    void finish() override {
        void *h = handle_;
        // Cleared before the close call, so that the destructor does not close the handle again
        // when closing fails.
        handle_ = nullptr;
        if (h && d_.close && d_.close(ctx_, h) != 0) fail_io("cannot close '" + name() + "'");
    }

private:
    KVALexecctx *ctx_;
    // Held by value, because the functions that build the stream pass a local object.
    extensions::Driver d_;
    void *handle_ = nullptr;
};

}  // namespace

// Splits at the first colon, so the rest may contain more of them. On false, `driver` and `rest`
// are left untouched.
bool split_driver_name(const std::string &name, std::string &driver, std::string &rest) {
    size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!extensions::find_driver(name.substr(0, colon))) return false;
    driver = name.substr(0, colon);
    rest = name.substr(colon + 1);
    return true;
}

std::unique_ptr<Stream> open_stream(KVALexecctx *ctx, const std::string &name, OpenMode mode, bool linbuf) {
    if (name.empty()) fail_io("a stream needs a name");
    if (memblk::is_mem_name(name)) return std::make_unique<MemStream>(name, mode, linbuf);
    size_t colon = name.find(':');
    if (colon != std::string::npos && colon > 0) {
        std::string prefix = name.substr(0, colon);
        if (auto d = extensions::find_driver(prefix))
            return std::make_unique<DriverStream>(ctx, name, *d, name.substr(colon + 1), mode, linbuf);
        // A longer prefix of letters, digits and underscores is reported as a missing driver. A
        // single character, as in "C:\data", or a prefix such as "./a" falls through and is opened
        // as a file.
        bool word = prefix.size() > 1;
        for (char c : prefix) word = word && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
        if (word) fail_io("cannot open '" + name + "': no driver '" + prefix + "'");
    }
    return std::make_unique<FileStream>(name, mode, linbuf);
}

std::unique_ptr<Stream> adopt_driver_stream(KVALexecctx *ctx, const std::string &name, const std::string &driver,
                                            void *handle, bool writing) {
    std::optional<extensions::Driver> d = extensions::find_driver(driver);
    if (!d) fail_io("no driver '" + driver + "'");
    return std::make_unique<DriverStream>(ctx, name, *d, handle, writing);
}

std::unique_ptr<Stream> process_stream(int which, bool linbuf) { return std::make_unique<ProcessStream>(which, linbuf); }

}  // namespace kval::exec
