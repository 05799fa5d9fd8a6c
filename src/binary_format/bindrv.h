// bindrv: reader and writer of the Vorda binary token stream.
//
// A stream is a flat concatenation of self-describing tokens (integers,
// reals, strings, booleans, control codes). A context binds the library to
// one transfer function with the contract of fread/fwrite; writers hand every
// token to it at once, readers pull bytes on demand and keep exactly one token
// header of lookahead. The library keeps no buffer of its own, raises nothing
// and depends on nothing but the C library.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Moves `count` items of `size` bytes to or from `buffer`; returns the number
// of whole items moved, exactly as fread and fwrite do.
typedef size_t (*bindrv_transfer_fn)(void *buffer, size_t size, size_t count, void *user_data);
// Allocates the buffers returned by bindrv_getstring.
typedef void *(*bindrv_alloc_fn)(size_t size, void *alloc_data);

typedef struct bindrv_ctx bindrv_ctx;

// Token kinds reported by bindrv_nexttoken (the header's class bits, with a
// 64-bit integer reported apart).
enum {
    BINDRV_TYP_INT = 64,
    BINDRV_TYP_UNASSIGNED = 96,
    BINDRV_TYP_REAL = 128,
    BINDRV_TYP_STRING = 160,
    BINDRV_TYP_BOOL = 192,
    BINDRV_TYP_CTRL = 224,
    BINDRV_TYP_LONG = 256,
};

// Control codes with a meaning in the stream grammar.
enum {
    BINDRV_CTRL_SKIP = 0,
    BINDRV_CTRL_LABEL = 1,
    BINDRV_CTRL_OPENLST = 2,
    BINDRV_CTRL_CLOSELST = 3,
    BINDRV_CTRL_OPENNDX = 4,
    BINDRV_CTRL_CLOSENDX = 5,
    BINDRV_CTRL_NONE = 6,
};

// Result of a reader operation at end of input or on a short payload.
enum { BINDRV_EOF = -1 };

// Creates a context over `transfer` (null when it is null or out of memory).
bindrv_ctx *bindrv_new(bindrv_transfer_fn transfer, void *user_data) noexcept;
// Releases the context; what `user_data` points to is left alone.
void bindrv_delete(bindrv_ctx *ctx) noexcept;

// Writers: 0 on success, 1 when the transfer function refused bytes.
int bindrv_putint(bindrv_ctx *ctx, int32_t value) noexcept;
int bindrv_putlong(bindrv_ctx *ctx, int64_t value) noexcept;
int bindrv_putreal(bindrv_ctx *ctx, double value) noexcept;
int bindrv_putbool(bindrv_ctx *ctx, uint8_t value) noexcept;
int bindrv_putctrl(bindrv_ctx *ctx, int32_t code) noexcept;
int bindrv_putstring(bindrv_ctx *ctx, const char *text) noexcept;

// Kind of the next token without consuming it, or -1 at end of input.
int bindrv_nexttoken(bindrv_ctx *ctx) noexcept;

// Readers: 0 when a token was decoded and consumed; the (positive) kind of
// the next token when it is of another kind (left unconsumed); -1 at end of
// input or when a payload cannot be read in full.
int bindrv_getint(bindrv_ctx *ctx, int32_t *value) noexcept;
int bindrv_getlong(bindrv_ctx *ctx, int64_t *value) noexcept;
int bindrv_getreal(bindrv_ctx *ctx, double *value) noexcept;
int bindrv_getbool(bindrv_ctx *ctx, uint8_t *value) noexcept;
int bindrv_getctrl(bindrv_ctx *ctx, int32_t *code) noexcept;
// On success *text is a new NUL-terminated buffer that the caller frees.
// Further results: -2 when a non-empty string's buffer cannot be allocated,
// 1 when the one-byte buffer of an empty string cannot be allocated. After a
// failed payload read *text may hold a buffer that the caller frees too.
int bindrv_getstring(bindrv_ctx *ctx, char **text) noexcept;

}  // extern "C"
