// The token encoding: one header byte per token (class in the top three bits,
// a parameter in the low five), then an optional payload. Integer payloads are
// little-endian magnitudes, real payloads the most significant bytes of the
// binary64 pattern, big-endian.
#include "bindrv.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kNoLookahead = -10;

// Header classes (mask 0xE0).
constexpr uint8_t kClassSmallPos = 0x00;
constexpr uint8_t kClassSmallNeg = 0x20;
constexpr uint8_t kClassMultiInt = 0x40;
constexpr uint8_t kClassReal = 0x80;
constexpr uint8_t kClassString = 0xA0;
constexpr uint8_t kClassBool = 0xC0;
constexpr uint8_t kClassCtrl = 0xE0;

// Multi-byte integer header bits.
constexpr uint8_t kIntNegative = 0x08;
constexpr uint8_t kIntLong = 0x04;
constexpr uint8_t kIntLengthMask = 0x07;

constexpr uint8_t kStringLongForm = 0x1F;
constexpr uint8_t kStringMaxShort = 30;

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
    return move_bytes(ctx, const_cast<void *>(bytes), n) ? 0 : 1;
}

inline int put_header(bindrv_ctx *ctx, uint8_t header) { return put_bytes(ctx, &header, 1); }

// Writes a multi-byte integer: header, then `length` low-order bytes of the
// magnitude, least significant first.
int put_magnitude(bindrv_ctx *ctx, bool negative, uint64_t magnitude, unsigned length) {
    uint8_t header = kClassMultiInt | (negative ? kIntNegative : 0) | uint8_t(length - 1);
    uint8_t payload[8];
    for (unsigned i = 0; i < length; ++i) payload[i] = uint8_t(magnitude >> (8 * i));
    if (put_header(ctx, header)) return 1;
    return put_bytes(ctx, payload, length);
}

// Number of bytes up to and including the most significant non-zero one.
inline unsigned significant_bytes(uint64_t magnitude) {
    unsigned n = 1;
    while (n < 8 && (magnitude >> (8 * n)) != 0) ++n;
    return n;
}

// The binary64 pattern, most significant byte first, whatever the host order.
inline void store_big_endian(uint64_t bits, uint8_t out[8]) {
    if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
    std::memcpy(out, &bits, 8);
}

inline uint64_t load_big_endian(const uint8_t in[8]) {
    uint64_t bits;
    std::memcpy(&bits, in, 8);
    if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
    return bits;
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
    uint8_t payload[8];
    if (!move_bytes(ctx, payload, length)) return false;
    uint64_t m = 0;
    for (unsigned i = 0; i < length; ++i) m |= uint64_t(payload[i]) << (8 * i);
    *magnitude = m;
    return true;
}

// Reads the next header if none is pending and returns its token kind, or
// -1 at the end of input (after which the source is not asked again).
inline int peek(bindrv_ctx *ctx) {
    if (ctx->pending == kNoLookahead) {
        uint8_t header;
        ctx->pending = move_bytes(ctx, &header, 1) ? int32_t(header) : int32_t(BINDRV_EOF);
    }
    if (ctx->pending < 0) return BINDRV_EOF;
    uint8_t header = uint8_t(ctx->pending);
    switch (header & 0xE0) {
        case kClassSmallPos:
        case kClassSmallNeg:
            return BINDRV_TYP_INT;
        case kClassMultiInt:
            return (header & kIntLong) ? BINDRV_TYP_LONG : BINDRV_TYP_INT;
        default:
            return header & 0xE0;
    }
}

// Decodes the pending header, known to start an INT token; a payload that
// cannot be read leaves the header pending.
inline int decode_int(bindrv_ctx *ctx, int32_t *value) {
    uint8_t header = uint8_t(ctx->pending);
    switch (header & 0xE0) {
        case kClassSmallPos:
            *value = header & 0x1F;
            break;
        case kClassSmallNeg:
            *value = ~int32_t(header & 0x1F);
            break;
        default: {
            uint64_t magnitude;
            if (!read_magnitude(ctx, (header & kIntLengthMask) + 1u, &magnitude)) return BINDRV_EOF;
            uint32_t m = uint32_t(magnitude);
            *value = int32_t((header & kIntNegative) ? 0u - m : m);
        }
    }
    take_header(ctx);
    return 0;
}

// Reads `length` string bytes into a new NUL-terminated buffer. Short strings
// go straight into a buffer of their final size; long ones grow with what has
// really arrived, so a damaged length field cannot cause a huge allocation.
int read_string_bytes(bindrv_ctx *ctx, size_t length, char **text) {
    if (length <= kStringChunk) {
        char *buffer = static_cast<char *>(ctx->alloc(length + 1, ctx->alloc_data));
        if (!buffer) return -2;
        *text = buffer;
        if (!move_bytes(ctx, buffer, length)) return BINDRV_EOF;
        buffer[length] = '\0';
        return 0;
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
                return -2;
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
        return 0;
    }
    char *buffer = static_cast<char *>(ctx->alloc(length + 1, ctx->alloc_data));
    if (buffer) std::memcpy(buffer, gathered, length + 1);
    std::free(gathered);
    if (!buffer) return -2;
    *text = buffer;
    return 0;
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
    if (value >= 0 && value <= 31) return put_header(ctx, uint8_t(value));
    if (value < 0 && value >= -32) return put_header(ctx, kClassSmallNeg | uint8_t(-value - 1));
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    return put_magnitude(ctx, value < 0, magnitude, significant_bytes(magnitude));
}

int bindrv_putlong(bindrv_ctx *ctx, int64_t value) noexcept {
    if (value >= INT32_MIN && value <= INT32_MAX) return bindrv_putint(ctx, int32_t(value));
    uint64_t magnitude = value < 0 ? 0u - uint64_t(value) : uint64_t(value);
    unsigned length = significant_bytes(magnitude);
    if (length < 5) length = 5;  // the 64-bit form always has 5 to 8 bytes
    return put_magnitude(ctx, value < 0, magnitude, length);
}

int bindrv_putreal(bindrv_ctx *ctx, double value) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits == 0) return put_header(ctx, kClassReal);
    // Zero bytes at the least significant end are dropped.
    unsigned length = 8 - unsigned(__builtin_ctzll(bits)) / 8;
    uint8_t payload[8];
    store_big_endian(bits, payload);
    if (put_header(ctx, kClassReal | uint8_t(length))) return 1;
    return put_bytes(ctx, payload, length);
}

int bindrv_putbool(bindrv_ctx *ctx, uint8_t value) noexcept {
    return put_header(ctx, kClassBool | (value ? 1 : 0));
}

int bindrv_putctrl(bindrv_ctx *ctx, int32_t code) noexcept {
    return put_header(ctx, kClassCtrl | uint8_t(code & 0x1F));
}

int bindrv_putstring(bindrv_ctx *ctx, const char *text) noexcept {
    size_t length = text ? std::strlen(text) : 0;
    if (length == 0) return put_header(ctx, kClassString);
    if (length <= kStringMaxShort) {
        if (put_header(ctx, kClassString | uint8_t(length))) return 1;
    } else {
        if (put_header(ctx, kClassString | kStringLongForm)) return 1;
        if (bindrv_putlong(ctx, int64_t(length - 31))) return 1;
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
        if (decode_int(ctx, &small) != 0) return BINDRV_EOF;
        *value = small;
        return 0;
    }
    if (kind != BINDRV_TYP_LONG) return kind;
    uint8_t header = uint8_t(ctx->pending);
    uint64_t magnitude;
    if (!read_magnitude(ctx, (header & kIntLengthMask) + 1u, &magnitude)) return BINDRV_EOF;
    *value = int64_t((header & kIntNegative) ? 0u - magnitude : magnitude);
    take_header(ctx);
    return 0;
}

int bindrv_getreal(bindrv_ctx *ctx, double *value) noexcept {
    int kind = peek(ctx);
    if (kind == BINDRV_TYP_INT) {
        int32_t integer;
        if (decode_int(ctx, &integer) != 0) return BINDRV_EOF;
        *value = double(integer);
        return 0;
    }
    if (kind != BINDRV_TYP_REAL) return kind;
    unsigned length = unsigned(ctx->pending) & 0x1F;
    if (length > 8) return BINDRV_EOF;
    uint8_t payload[8] = {};
    if (length > 0 && !move_bytes(ctx, payload, length)) return BINDRV_EOF;
    uint64_t pattern = load_big_endian(payload);
    std::memcpy(value, &pattern, sizeof pattern);
    take_header(ctx);
    return 0;
}

int bindrv_getbool(bindrv_ctx *ctx, uint8_t *value) noexcept {
    int kind = peek(ctx);
    if (kind != BINDRV_TYP_BOOL) return kind;
    *value = take_header(ctx) & 1;
    return 0;
}

int bindrv_getctrl(bindrv_ctx *ctx, int32_t *code) noexcept {
    int kind = peek(ctx);
    if (kind != BINDRV_TYP_CTRL) return kind;
    *code = take_header(ctx) & 0x1F;
    return 0;
}

int bindrv_getstring(bindrv_ctx *ctx, char **text) noexcept {
    *text = nullptr;
    int kind = peek(ctx);
    if (kind != BINDRV_TYP_STRING) return kind;
    unsigned short_length = take_header(ctx) & 0x1F;
    if (short_length == 0) {
        char *empty = static_cast<char *>(ctx->alloc(1, ctx->alloc_data));
        if (!empty) return 1;
        empty[0] = '\0';
        *text = empty;
        return 0;
    }
    size_t length = short_length;
    if (short_length == kStringLongForm) {
        int32_t extension;
        if (peek(ctx) != BINDRV_TYP_INT || decode_int(ctx, &extension) != 0) return BINDRV_EOF;
        if (extension < 0) return BINDRV_EOF;  // no allocation, no read
        length = size_t(extension) + 31;
    }
    return read_string_bytes(ctx, length, text);
}

}  // extern "C"
