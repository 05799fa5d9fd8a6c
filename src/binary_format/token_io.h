// Typed access to a bindrv context, one function per token kind, writer and
// reader side by side. Every library status goes through check_status, so a
// caller sees values and the system's failures, never a status code.
#pragma once

#include "base/errors.h"
#include "bindrv/bindrv.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vordapy::binary {

// A status other than BINDRV_OK of the library function `function` fails
// with the native-call message that names it.
inline void check_status(const char *function, int status) {
    if (status != BINDRV_OK) [[unlikely]]
        native_call_error(function, status);
}

// A string buffer of the token library, released with the heap's release
// function.
struct free_text {
    void operator()(char *text) const noexcept { std::free(text); }
};
using owned_text = std::unique_ptr<char, free_text>;

// The bytes of a string token up to its first NUL: a view, with the
// buffer that holds them where the reader had to make one.
struct token_text {
    const char *bytes;
    size_t length;
    owned_text owner;
};

class token_writer {
public:
    explicit token_writer(bindrv_ctx *ctx) : ctx_(ctx) {}

    void put_long(int64_t value) { check_status("bindrv_putlong", bindrv_putlong(ctx_, value)); }
    void put_real(double value) { check_status("bindrv_putreal", bindrv_putreal(ctx_, value)); }
    void put_bool(bool value) { check_status("bindrv_putbool", bindrv_putbool(ctx_, value ? 1 : 0)); }
    void put_string(const char *text) { check_status("bindrv_putstring", bindrv_putstring(ctx_, text)); }
    void put_ctrl(int32_t code) { check_status("bindrv_putctrl", bindrv_putctrl(ctx_, code)); }

private:
    bindrv_ctx *ctx_;
};

class token_reader {
public:
    explicit token_reader(bindrv_ctx *ctx) : ctx_(ctx) {}

    // The kind of the next token (BINDRV_TYP_*) without consuming it, or
    // BINDRV_EOF at end of input.
    int next_kind() { return bindrv_nexttoken(ctx_); }

    int64_t get_long() {
        int64_t value;
        check_status("bindrv_getlong", bindrv_getlong(ctx_, &value));
        return value;
    }
    double get_real() {
        double value;
        check_status("bindrv_getreal", bindrv_getreal(ctx_, &value));
        return value;
    }
    bool get_bool() {
        uint8_t value;
        check_status("bindrv_getbool", bindrv_getbool(ctx_, &value));
        return value != 0;
    }
    int32_t get_ctrl() {
        int32_t code;
        check_status("bindrv_getctrl", bindrv_getctrl(ctx_, &code));
        return code;
    }
    // The string's bytes with a terminating NUL. A buffer the library hands
    // over with a failure is released as well.
    owned_text get_string() {
        char *text = nullptr;
        int status = bindrv_getstring(ctx_, &text);
        owned_text owned(text);
        check_status("bindrv_getstring", status);
        return owned;
    }
    token_text get_text() {
        owned_text text = get_string();
        const char *bytes = text.get();
        return token_text{bytes, std::strlen(bytes), std::move(text)};
    }

private:
    bindrv_ctx *ctx_;
};

// RAII owner of a bindrv context.
class context_owner {
public:
    explicit context_owner(bindrv_ctx *ctx) : ctx_(ctx) {}
    ~context_owner() { bindrv_delete(ctx_); }
    context_owner(const context_owner &) = delete;
    context_owner &operator=(const context_owner &) = delete;
    bindrv_ctx *get() const { return ctx_; }

private:
    bindrv_ctx *ctx_;
};

// A new context over a sink (writer) or a source (reader); failing to make
// one fails with the message of that direction.
inline context_owner new_writer_context(bindrv_transfer_fn sink, void *user_data) {
    bindrv_ctx *ctx = bindrv_new(sink, user_data);
    if (!ctx) raise_runtime_error("Failed to create bindrv writer context");
    return context_owner(ctx);
}
inline context_owner new_reader_context(bindrv_transfer_fn source, void *user_data) {
    bindrv_ctx *ctx = bindrv_new(source, user_data);
    if (!ctx) raise_runtime_error("Failed to create bindrv reader context");
    return context_owner(ctx);
}

}  // namespace vordapy::binary
