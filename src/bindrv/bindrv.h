// bindrv: reader and writer of the Vorda binary token stream.
//
// A stream is a flat concatenation of self-describing tokens (integers,
// reals, strings, booleans, control codes). A context binds the library to
// one transfer function with the contract of fread/fwrite; writers hand every
// token to it at once, readers pull bytes on demand and keep exactly one token
// header of lookahead. The library keeps no buffer of its own, raises nothing
// and depends on nothing but the C library.
//
// Every number of the format is named here: the layout of a token header,
// the limits of the encoding, the token kinds, the control codes and the
// results of the operations. They are fixed by the format, whatever the host.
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

// Token header: the class in the top three bits, a parameter in the low
// five. Some classes carry a payload after the header.
enum {
    BINDRV_CLASS_MASK = 0xE0,
    BINDRV_PARAM_MASK = 0x1F,

    BINDRV_CLASS_SMALL_POS = 0x00,   // the value 0 to 31 in the parameter
    BINDRV_CLASS_SMALL_NEG = 0x20,   // the complement of the parameter, -1 to -32
    BINDRV_CLASS_MULTI_INT = 0x40,   // a little-endian magnitude follows
    BINDRV_CLASS_UNASSIGNED = 0x60,  // accepted by no get operation
    BINDRV_CLASS_REAL = 0x80,        // the parameter counts the payload bytes
    BINDRV_CLASS_STRING = 0xA0,      // the parameter is the length, or the long form
    BINDRV_CLASS_BOOL = 0xC0,        // bit 0 is the value
    BINDRV_CLASS_CTRL = 0xE0,        // the parameter is the control code

    // Parameter bits of a multi-byte integer.
    BINDRV_INT_NEGATIVE = 0x08,      // the payload is the magnitude of a negative value
    BINDRV_INT_LONG = 0x04,          // 5 to 8 payload bytes: a 64-bit value
    BINDRV_INT_LENGTH_MASK = 0x07,   // payload length minus 1

    BINDRV_BOOL_VALUE = 0x01,
    // String parameter of the long form: an INT token with the length
    // minus BINDRV_STRING_LONG_BASE comes before the bytes.
    BINDRV_STRING_LONG_FORM = 0x1F,
};

// Limits of the encoding.
enum {
    BINDRV_SMALL_INT_MIN = -32,      // integers in this range take the header alone
    BINDRV_SMALL_INT_MAX = 31,
    BINDRV_LONG_MIN_BYTES = 5,       // a value outside 32 bits takes at least this many
    BINDRV_NUMBER_MAX_BYTES = 8,     // longest integer or real payload
    BINDRV_STRING_SHORT_MAX = 30,    // longest string whose length fits the header
    BINDRV_STRING_LONG_BASE = 31,    // added to the extension of a long-form string
    BINDRV_CTRL_MAX = 31,            // control codes are 0 to this
};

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

// Control codes with a meaning in the stream grammar (stream_grammar.h); the
// other codes up to BINDRV_CTRL_MAX have none.
enum {
    BINDRV_CTRL_SKIP = 0,
    BINDRV_CTRL_LABEL = 1,
    BINDRV_CTRL_OPENLST = 2,
    BINDRV_CTRL_CLOSELST = 3,
    BINDRV_CTRL_OPENNDX = 4,
    BINDRV_CTRL_CLOSENDX = 5,
    BINDRV_CTRL_NONE = 6,
};

// Results of the token library's operations.
enum {
    BINDRV_OK = 0,
    // Readers: end of input, a payload that cannot be read in full, or a
    // length that cannot be read back.
    BINDRV_EOF = -1,
    // Writers: the transfer function refused bytes.
    BINDRV_WRITE_FAILED = 1,
    // bindrv_getstring: no buffer for a non-empty string.
    BINDRV_NO_MEMORY = -2,
    // bindrv_getstring: no one-byte buffer for the empty string.
    BINDRV_NO_MEMORY_EMPTY = 1,
};

// Creates a context over `transfer` (null when it is null or out of memory).
bindrv_ctx *bindrv_new(bindrv_transfer_fn transfer, void *user_data) noexcept;
// Releases the context; what `user_data` points to is left alone.
void bindrv_delete(bindrv_ctx *ctx) noexcept;

// Writers: BINDRV_OK, or BINDRV_WRITE_FAILED when the transfer function
// refused bytes (what it took of the token stays taken).
int bindrv_putint(bindrv_ctx *ctx, int32_t value) noexcept;
int bindrv_putlong(bindrv_ctx *ctx, int64_t value) noexcept;
int bindrv_putreal(bindrv_ctx *ctx, double value) noexcept;
int bindrv_putbool(bindrv_ctx *ctx, uint8_t value) noexcept;
int bindrv_putctrl(bindrv_ctx *ctx, int32_t code) noexcept;
int bindrv_putstring(bindrv_ctx *ctx, const char *text) noexcept;

// Kind of the next token (BINDRV_TYP_*) without consuming it, or BINDRV_EOF
// at end of input.
int bindrv_nexttoken(bindrv_ctx *ctx) noexcept;

// Readers: BINDRV_OK when a token was decoded and consumed; the (positive)
// kind of the next token when it is of another kind (left unconsumed);
// BINDRV_EOF at end of input or when a payload cannot be read in full.
int bindrv_getint(bindrv_ctx *ctx, int32_t *value) noexcept;
int bindrv_getlong(bindrv_ctx *ctx, int64_t *value) noexcept;
int bindrv_getreal(bindrv_ctx *ctx, double *value) noexcept;
int bindrv_getbool(bindrv_ctx *ctx, uint8_t *value) noexcept;
int bindrv_getctrl(bindrv_ctx *ctx, int32_t *code) noexcept;
// On success *text is a new NUL-terminated buffer that the caller frees.
// Further results: BINDRV_NO_MEMORY when a non-empty string's buffer cannot
// be allocated, BINDRV_NO_MEMORY_EMPTY when the one-byte buffer of an empty
// string cannot be allocated. After a failed payload read *text may hold a
// buffer that the caller frees too.
int bindrv_getstring(bindrv_ctx *ctx, char **text) noexcept;

}  // extern "C"
