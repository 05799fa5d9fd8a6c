// The token encoding: one header byte per token (class in the top three bits,
// a parameter in the low five), then an optional payload. Integer payloads are
// little-endian magnitudes, real payloads the most significant bytes of the
// binary64 pattern, big-endian.
#include "bindrv/bindrv.h"

#include "bindrv/token_decoding.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

namespace decoding = vordapy::binary::decoding;

// Values of `pending` besides a header byte (0 to 255); end of input is
// BINDRV_EOF and stays so.
constexpr int32_t kNoLookahead = -10;

// Long strings are read in pieces of this size so that a corrupt length field
// can make us allocate at most about twice the bytes that really arrived.
constexpr size_t kStringChunk = size_t{1} << 20;

void *heap_alloc(size_t size, void *) { return std::malloc(size); }

}  // namespace

struct bindrv_ctx {
    bindrv_transfer_fn transfer;
    void *user_data;
    bindrv_alloc_fn alloc;
    void *alloc_data;
    int32_t pending;
};

namespace {

// One transfer call for `n` bytes; true when they all moved.
inline bool move_bytes(bindrv_ctx *ctx, void *bytes, size_t n) {
    return ctx->transfer(bytes, n, 1, ctx->user_data) == 1;
}

inline int put_bytes(bindrv_ctx *ctx, const void *bytes, size_t n) {
    return move_bytes(ctx, const_cast<void *>(bytes), n) ? BINDRV_OK : BINDRV_WRITE_FAILED;
}

inline int put_header(bindrv_ctx *ctx, uint8_t header) { return put_bytes(ctx, &header, 1); }

// Writes a multi-byte integer: header, then `length` low-order bytes of the
// magnitude, least significant first.
int put_magnitude(bindrv_ctx *ctx, bool negative, uint64_t magnitude, unsigned length) {
    uint8_t header = uint8_t(BINDRV_CLASS_MULTI_INT | (negative ? BINDRV_INT_NEGATIVE : 0) | (length - 1));
    uint8_t payload[BINDRV_NUMBER_MAX_BYTES];
    for (unsigned i = 0; i < length; ++i) payload[i] = uint8_t(magnitude >> (8 * i));
    if (put_header(ctx, header) != BINDRV_OK) return BINDRV_WRITE_FAILED;
    return put_bytes(ctx, payload, length);
}

// Number of bytes up to and including the most significant non-zero one.
inline unsigned significant_bytes(uint64_t magnitude) {
    unsigned n = 1;
    while (n < BINDRV_NUMBER_MAX_BYTES && (magnitude >> (8 * n)) != 0) ++n;
    return n;
}

// The binary64 pattern, most significant byte first, whatever the host order.
inline void store_big_endian(uint64_t bits, uint8_t out[8]) {
    if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
    std::memcpy(out, &bits, 8);
}

// Consumes the pending header.
inline uint8_t take_header(bindrv_ctx *ctx) {
    uint8_t header = uint8_t(ctx->pending);
    ctx->pending = kNoLookahead;
    return header;
}

// Reads a little-endian magnitude of `length` bytes; the header stays pending
// when the payload cannot be read.
bool read_magnitude(bindrv_ctx *ctx, unsigned length, uint64_t *magnitude) {
    uint8_t payload[BINDRV_NUMBER_MAX_BYTES];
    if (!move_bytes(ctx, payload, length)) return false;
    *magnitude = decoding::magnitude_of(payload, length);
    return true;
}

// The kinds other than the integers are the header's class itself.
static_assert(int(BINDRV_TYP_UNASSIGNED) == BINDRV_CLASS_UNASSIGNED && int(BINDRV_TYP_REAL) == BINDRV_CLASS_REAL &&
              int(BINDRV_TYP_STRING) == BINDRV_CLASS_STRING && int(BINDRV_TYP_BOOL) == BINDRV_CLASS_BOOL &&
              int(BINDRV_TYP_CTRL) == BINDRV_CLASS_CTRL);

// Reads the next header if none is pending and returns its token kind, or
// BINDRV_EOF at the end of input (after which the source is not asked again).
inline int peek(bindrv_ctx *ctx) {
    if (ctx->pending == kNoLookahead) {
        uint8_t header;
        ctx->pending = move_bytes(ctx, &header, 1) ? int32_t(header) : int32_t(BINDRV_EOF);
    }
    if (ctx->pending < 0) return BINDRV_EOF;
    return decoding::kind_of(uint8_t(ctx->pending));
}

// Decodes the pending header, known to start an INT token; a payload that
// cannot be read leaves the header pending.
inline int decode_int(bindrv_ctx *ctx, int32_t *value) {
    uint8_t header = uint8_t(ctx->pending);
    if ((header & BINDRV_CLASS_MASK) != BINDRV_CLASS_MULTI_INT) {
        *value = decoding::small_int(header);
    } else {
        uint64_t magnitude;
        if (!read_magnitude(ctx, decoding::int_payload_length(header), &magnitude)) return BINDRV_EOF;
        *value = decoding::int_value(header, magnitude);
    }
    take_header(ctx);
    return BINDRV_OK;
}

// Reads `length` string bytes into a new NUL-terminated buffer. Short strings
// go straight into a buffer of their final size; long ones grow with what has
// really arrived, so a damaged length field cannot cause a huge allocation.
int read_string_bytes(bindrv_ctx *ctx, size_t length, char **text) {
    if (length <= kStringChunk) {
        char *buffer = static_cast<char *>(ctx->alloc(length + 1, ctx->alloc_data));
        if (!buffer) return BINDRV_NO_MEMORY;
        *text = buffer;
        if (!move_bytes(ctx, buffer, length)) return BINDRV_EOF;
        buffer[length] = '\0';
        return BINDRV_OK;
    }
    char *gathered = nullptr;
    size_t capacity = 0, filled = 0;
    while (filled < length) {
        size_t piece = length - filled < kStringChunk ? length - filled : kStringChunk;
        if (filled + piece > capacity) {
            size_t grown = capacity ? capacity * 2 : kStringChunk;
            if (grown > length) grown = length;
            char *bigger = static_cast<char *>(std::realloc(gathered, grown + 1));
            if (!bigger) {
                std::free(gathered);
                return BINDRV_NO_MEMORY;
            }
            gathered = bigger;
            capacity = grown;
        }
        if (!move_bytes(ctx, gathered + filled, piece)) {
            std::free(gathered);
            return BINDRV_EOF;
        }
        filled += piece;
    }
    gathered[length] = '\0';
    if (ctx->alloc == heap_alloc) {
        *text = gathered;
        return BINDRV_OK;
    }
    char *buffer = static_cast<char *>(ctx->alloc(length + 1, ctx->alloc_data));
    if (buffer) std::memcpy(buffer, gathered, length + 1);
    std::free(gathered);
    if (!buffer) return BINDRV_NO_MEMORY;
    *text = buffer;
    return BINDRV_OK;
}

}  // namespace

extern "C" {

bindrv_ctx *bindrv_new(bindrv_transfer_fn transfer, void *user_data) noexcept {
    if (!transfer) return nullptr;
    auto *ctx = static_cast<bindrv_ctx *>(std::malloc(sizeof(bindrv_ctx)));
    if (!ctx) return nullptr;
    ctx->transfer = transfer;
    ctx->user_data = user_data;
    ctx->alloc = heap_alloc;
    ctx->alloc_data = nullptr;
    ctx->pending = kNoLookahead;
    return ctx;
}

void bindrv_delete(bindrv_ctx *ctx) noexcept { std::free(ctx); }

// ---- writing ---------------------------------------------------------------

int bindrv_putint(bindrv_ctx *ctx, int32_t value) noexcept {
    if (value >= 0 && value <= BINDRV_SMALL_INT_MAX)
        return put_header(ctx, uint8_t(BINDRV_CLASS_SMALL_POS | value));
    if (value < 0 && value >= BINDRV_SMALL_INT_MIN)
        return put_header(ctx, uint8_t(BINDRV_CLASS_SMALL_NEG | (-value - 1)));
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    return put_magnitude(ctx, value < 0, magnitude, significant_bytes(magnitude));
}

int bindrv_putlong(bindrv_ctx *ctx, int64_t value) noexcept {
    if (value >= INT32_MIN && value <= INT32_MAX) return bindrv_putint(ctx, int32_t(value));
    uint64_t magnitude = value < 0 ? 0u - uint64_t(value) : uint64_t(value);
    unsigned length = significant_bytes(magnitude);
    if (length < BINDRV_LONG_MIN_BYTES) length = BINDRV_LONG_MIN_BYTES;  // the 64-bit form always has 5 to 8
    return put_magnitude(ctx, value < 0, magnitude, length);
}

int bindrv_putreal(bindrv_ctx *ctx, double value) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits == 0) return put_header(ctx, BINDRV_CLASS_REAL);
    // Zero bytes at the least significant end are dropped.
    unsigned length = BINDRV_NUMBER_MAX_BYTES - unsigned(__builtin_ctzll(bits)) / 8;
    uint8_t payload[BINDRV_NUMBER_MAX_BYTES];
    store_big_endian(bits, payload);
    if (put_header(ctx, uint8_t(BINDRV_CLASS_REAL | length)) != BINDRV_OK) return BINDRV_WRITE_FAILED;
    return put_bytes(ctx, payload, length);
}

int bindrv_putbool(bindrv_ctx *ctx, uint8_t value) noexcept {
    return put_header(ctx, uint8_t(BINDRV_CLASS_BOOL | (value ? BINDRV_BOOL_VALUE : 0)));
}

int bindrv_putctrl(bindrv_ctx *ctx, int32_t code) noexcept {
    return put_header(ctx, uint8_t(BINDRV_CLASS_CTRL | (code & BINDRV_PARAM_MASK)));
}

int bindrv_putstring(bindrv_ctx *ctx, const char *text) noexcept {
    size_t length = text ? std::strlen(text) : 0;
    if (length == 0) return put_header(ctx, BINDRV_CLASS_STRING);
    if (length <= BINDRV_STRING_SHORT_MAX) {
        if (put_header(ctx, uint8_t(BINDRV_CLASS_STRING | length)) != BINDRV_OK) return BINDRV_WRITE_FAILED;
    } else {
        if (put_header(ctx, BINDRV_CLASS_STRING | BINDRV_STRING_LONG_FORM) != BINDRV_OK) return BINDRV_WRITE_FAILED;
        if (bindrv_putlong(ctx, int64_t(length - BINDRV_STRING_LONG_BASE)) != BINDRV_OK) return BINDRV_WRITE_FAILED;
    }
    return put_bytes(ctx, text, length);
}

// ---- reading ---------------------------------------------------------------

int bindrv_nexttoken(bindrv_ctx *ctx) noexcept { return peek(ctx); }

int bindrv_getint(bindrv_ctx *ctx, int32_t *value) noexcept {
    int kind = peek(ctx);
    if (kind != BINDRV_TYP_INT) return kind;
    return decode_int(ctx, value);
}

int bindrv_getlong(bindrv_ctx *ctx, int64_t *value) noexcept {
    int kind = peek(ctx);
    if (kind == BINDRV_TYP_INT) {
        int32_t small;
        if (decode_int(ctx, &small) != BINDRV_OK) return BINDRV_EOF;
        *value = small;
        return BINDRV_OK;
    }
    if (kind != BINDRV_TYP_LONG) return kind;
    uint8_t header = uint8_t(ctx->pending);
    uint64_t magnitude;
    if (!read_magnitude(ctx, decoding::int_payload_length(header), &magnitude)) return BINDRV_EOF;
    *value = decoding::long_value(header, magnitude);
    take_header(ctx);
    return BINDRV_OK;
}

int bindrv_getreal(bindrv_ctx *ctx, double *value) noexcept {
    int kind = peek(ctx);
    if (kind == BINDRV_TYP_INT) {
        int32_t integer;
        if (decode_int(ctx, &integer) != BINDRV_OK) return BINDRV_EOF;
        *value = double(integer);
        return BINDRV_OK;
    }
    if (kind != BINDRV_TYP_REAL) return kind;
    unsigned length = unsigned(ctx->pending) & BINDRV_PARAM_MASK;
    if (length > BINDRV_NUMBER_MAX_BYTES) return BINDRV_EOF;
    uint8_t payload[BINDRV_NUMBER_MAX_BYTES] = {};
    if (length > 0 && !move_bytes(ctx, payload, length)) return BINDRV_EOF;
    *value = decoding::real_of(payload, length);
    take_header(ctx);
    return BINDRV_OK;
}

int bindrv_getbool(bindrv_ctx *ctx, uint8_t *value) noexcept {
    int kind = peek(ctx);
    if (kind != BINDRV_TYP_BOOL) return kind;
    *value = take_header(ctx) & BINDRV_BOOL_VALUE;
    return BINDRV_OK;
}

int bindrv_getctrl(bindrv_ctx *ctx, int32_t *code) noexcept {
    int kind = peek(ctx);
    if (kind != BINDRV_TYP_CTRL) return kind;
    *code = take_header(ctx) & BINDRV_PARAM_MASK;
    return BINDRV_OK;
}

int bindrv_getstring(bindrv_ctx *ctx, char **text) noexcept {
    *text = nullptr;
    int kind = peek(ctx);
    if (kind != BINDRV_TYP_STRING) return kind;
    unsigned short_length = take_header(ctx) & BINDRV_PARAM_MASK;
    if (short_length == 0) {
        char *empty = static_cast<char *>(ctx->alloc(1, ctx->alloc_data));
        if (!empty) return BINDRV_NO_MEMORY_EMPTY;
        empty[0] = '\0';
        *text = empty;
        return BINDRV_OK;
    }
    size_t length = short_length;
    if (short_length == BINDRV_STRING_LONG_FORM) {
        int32_t extension;
        if (peek(ctx) != BINDRV_TYP_INT || decode_int(ctx, &extension) != BINDRV_OK) return BINDRV_EOF;
        if (extension < 0) return BINDRV_EOF;  // no allocation, no read
        length = size_t(extension) + BINDRV_STRING_LONG_BASE;
    }
    return read_string_bytes(ctx, length, text);
}

}  // extern "C"
