// Decodes arbitrary bytes token by token, with the get operation chosen by
// the token kind; every decoded value must encode and decode to itself.
#include "bindrv/bindrv.h"
#include "bindrv/transfer.h"

#include <cstdlib>
#include <cstring>

using namespace vordapy::binary;

namespace {

// The context reads through a pointer to this object's own state, so state is declared first and
// initialised before ctx. A copy would share the context and delete it twice.
struct reader {
    memory_source_state state;
    bindrv_ctx *ctx;
    reader(const uint8_t *data, size_t size) : state{data, int64_t(size), 0}, ctx(bindrv_new(memory_source, &state)) {}
    ~reader() { bindrv_delete(ctx); }
};

// Aborting, unlike assert, still works in a build with NDEBUG, and the fuzzer records it as a
// crash.
void check(bool ok) {
    if (!ok) std::abort();
}

// Writes with `put`, reads back with `get`, and compares with memcmp.
template <typename T, typename Put, typename Get>
void round_trip(T value, Put put, Get get) {
    byte_vector sink;
    bindrv_ctx *writer = bindrv_new(vector_sink, &sink);
    check(put(writer, value) == 0);
    bindrv_delete(writer);
    reader again(sink.data(), sink.size());
    T back{};
    check(get(again.ctx, &back) == 0);
    // Comparing bytes rather than values lets a NaN match itself and tells -0.0 from 0.0.
    check(std::memcmp(&back, &value, sizeof value) == 0);
    // One put must leave exactly one token, so the end of the data follows at once.
    check(bindrv_nexttoken(again.ctx) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in(data, size);
    for (;;) {
        int kind = bindrv_nexttoken(in.ctx);
        if (kind < 0) break;
        int status;
        if (kind == BINDRV_TYP_INT || kind == BINDRV_TYP_LONG) {
            int64_t value;
            status = bindrv_getlong(in.ctx, &value);
            // Both integer kinds are read as 64 bits and written by putlong, so the value is
            // compared, not the input's own encoding.
            if (status == 0) round_trip(value, bindrv_putlong, bindrv_getlong);
        } else if (kind == BINDRV_TYP_REAL) {
            double value;
            status = bindrv_getreal(in.ctx, &value);
            if (status == 0) round_trip(value, bindrv_putreal, bindrv_getreal);
        } else if (kind == BINDRV_TYP_BOOL) {
            uint8_t value;
            status = bindrv_getbool(in.ctx, &value);
        } else if (kind == BINDRV_TYP_CTRL) {
            int32_t code;
            status = bindrv_getctrl(in.ctx, &code);
            // The status is tested first because code may be unset after a failed read.
            check(status != 0 || (code >= 0 && code <= 31));
        } else if (kind == BINDRV_TYP_STRING) {
            // Starting from null keeps the free below harmless if the get fails without storing a
            // string.
            char *text = nullptr;
            status = bindrv_getstring(in.ctx, &text);
            if (status == 0) {
                byte_vector sink;
                bindrv_ctx *writer = bindrv_new(vector_sink, &sink);
                check(bindrv_putstring(writer, text) == 0);
                bindrv_delete(writer);
                reader again(sink.data(), sink.size());
                char *back = nullptr;
                check(bindrv_getstring(again.ctx, &back) == 0 && std::strcmp(back, text) == 0);
                std::free(back);
            }
            std::free(text);
        } else {
            int32_t value;
            // The refused token is still next in the input, so going round again would meet it
            // forever.
            check(bindrv_getint(in.ctx, &value) == kind);  // unassigned: refused, not consumed
            break;
        }
        if (status != 0) break;
    }
    return 0;
}
