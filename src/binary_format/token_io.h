// Thin wrappers over a bindrv context that turn the library's status codes
// into the system's failures, one function per token kind.
#pragma once

#include "bindrv.h"
#include "module/base/errors.h"

#include <cstdint>

namespace vordapy::binary {

class token_writer {
public:
    explicit token_writer(bindrv_ctx *ctx) : ctx_(ctx) {}

    void put_long(int64_t value) { check("bindrv_putlong", bindrv_putlong(ctx_, value)); }
    void put_real(double value) { check("bindrv_putreal", bindrv_putreal(ctx_, value)); }
    void put_bool(bool value) { check("bindrv_putbool", bindrv_putbool(ctx_, value ? 1 : 0)); }
    void put_string(const char *text) { check("bindrv_putstring", bindrv_putstring(ctx_, text)); }
    void put_ctrl(int32_t code) { check("bindrv_putctrl", bindrv_putctrl(ctx_, code)); }

private:
    static void check(const char *function, int status) {
        if (status != 0) [[unlikely]]
            native_call_error(function, status);
    }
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
    explicit operator bool() const { return ctx_ != nullptr; }

private:
    bindrv_ctx *ctx_;
};

}  // namespace vordapy::binary
